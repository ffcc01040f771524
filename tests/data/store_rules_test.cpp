// The rules the store keeps for every route: which product groups the
// master holds, and which characteristics a sample is saved to every
// product group for.
#include "data_fixture.h"

#include "store/outbox.h"
#include "store/outbox_store.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "store/sample_request.h"

#include <QTemporaryDir>

#include <vector>

namespace {

using StoreRules = DataTest;

TEST_P(StoreRules, ProductGroupsAreThoseOfTheActiveMaster) {
  // A new installation: nothing in the master yet.
  EXPECT_EQ(store().load_product_groups(), (QStringList{"DT", "AIO", "NPC"}));
  add_char(1, QStringLiteral("NPC"), QStringLiteral("a"));
  add_char(2, QStringLiteral(" DT "), QStringLiteral("b"));
  add_char(3, QStringLiteral("DT"), QStringLiteral("c"));
  add_char(4, QStringLiteral("BX"), QStringLiteral("d"));
  add_char(5, QStringLiteral("ZX"), QStringLiteral("gone"), 10.0, 0.0, QStringLiteral("N"));
  add_char(6, QStringLiteral("  "), QStringLiteral("blank"));
  EXPECT_EQ(store().load_product_groups(), (QStringList{"BX", "DT", "NPC"}));
}

TEST_P(StoreRules, SamplesGoToEveryGroupForTheCharacteristicsTheSettingNames) {
  const QString jitter = ALL_GROUP_CHAR_NAMES.first();
  const QString torque = QStringLiteral("체결 토크");
  add_char(11, QStringLiteral("DT"), jitter, 50.0, 0.0);
  add_char(12, QStringLiteral("AIO"), jitter, 50.0, 0.0);
  add_char(21, QStringLiteral("DT"), torque, 50.0, 0.0);
  add_char(22, QStringLiteral("AIO"), torque, 50.0, 0.0);
  struct Case {
    const char* what;
    std::optional<QStringList> setting;  // none: the store's default
    int jitter_rows;                     // rows of one jitter sample
    int torque_rows;                     // rows of one torque sample
  };
  const Case cases[] = {
      {"default", std::nullopt, 2, 1},
      {"another name", QStringList{torque}, 1, 2},
      {"none", QStringList{}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DataStore> s = new_store();
    if (c.setting) {
      s->set_all_group_char_names(*c.setting);
    }
    for (const auto& [char_id, rows] : {std::pair{11, c.jitter_rows}, std::pair{21, c.torque_rows}}) {
      SampleRequest r;
      r.characteristic = *s->load_char_record(char_id);
      r.prd_grp_1 = QStringLiteral("DT");
      r.worker_id = QStringLiteral("op01");
      r.values = {5.0};
      const int before = scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw));
      const SaveOutcome saved = s->save_sample(r);
      EXPECT_EQ(s->saves_to_all_groups(r.characteristic), rows == 2) << char_id;
      EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw)) - before, rows) << char_id;
      EXPECT_EQ(saved.groups.size(), rows == 2 ? 2 : 0) << char_id;
    }
  }
}

// The setting reaches every store a run makes, on both routes, and the
// station's outbox store that the window then calls.
TEST_P(StoreRules, TheRunsStoresTakeTheSetting) {
  AppConfig cfg = db_->app_config(true);
  cfg.all_group_char_names = QStringList{QStringLiteral("체결 토크")};
  cfg.api_url = QStringLiteral("https://127.0.0.1:9/api");
  cfg.api_key = QStringLiteral("k");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<std::unique_ptr<DataStore>> stores;
  stores.push_back(route::direct_store(cfg));
  stores.push_back(route::worker_store(cfg, false)());
  stores.push_back(route::worker_store(cfg, true)());
  stores.push_back(std::make_unique<OutboxStore>(route::worker_store(cfg, false)(),
                                                 std::make_unique<Outbox>(dir.filePath(QStringLiteral("outbox.db")))));
  for (const auto& s : stores) {
    EXPECT_EQ(s->all_group_char_names(), *cfg.all_group_char_names);
  }
  cfg.all_group_char_names.reset();
  EXPECT_EQ(route::direct_store(cfg)->all_group_char_names(), ALL_GROUP_CHAR_NAMES) << "absent: the default";
}

SPC_INSTANTIATE_ENGINES(StoreRules);

}  // namespace
