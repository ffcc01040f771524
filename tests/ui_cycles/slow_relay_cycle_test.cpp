// A cycle saved through a relay that answers every request after 300 ms:
// the row's button waits disabled, the alert line says so, the window keeps
// answering, and the verdict and the next row follow as without the wait.
#include "cycle_fixture.h"
#include "slow_relay.h"
#include "support/tick_gaps.h"

#include "ui/cycle_manual_layout.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

TEST_F(CycleTest, ManualCycleSaveThroughASlowRelay) {
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  SlowRelay relay(db_->app_config(true), 300);
  relay.client().set_actor(QStringLiteral("op01"));
  window_ = new MainWindow(run_on(relay.client()));
  window_->show();
  for (const auto& [combo, data] : {std::pair<const char*, QVariant>{"cmb_prd", QStringLiteral("DT")},
                                    {"cmb_type", QStringLiteral("PROCESS")},
                                    {"cmb_char", kChar}}) {
    auto* c = child<QComboBox>(QString::fromLatin1(combo));
    c->setCurrentIndex(c->findData(data));
    ASSERT_TRUE(relay.settle()) << combo;
  }
  auto* grid = qobject_cast<ManualCycleLayout*>(window_->input_layout());
  ASSERT_NE(grid, nullptr);
  const auto& row = grid->manual_cycle_rows().at(1);
  ASSERT_TRUE(row.btn_save->isEnabled()) << "the day's first cycle was restored";
  for (QLineEdit* f : row.val_inputs) {
    f->setText(QStringLiteral("2"));
  }
  TickGaps gap;
  row.btn_save->click();
  EXPECT_FALSE(row.btn_save->isEnabled());
  EXPECT_EQ(grid->alert_label()->text(), QStringLiteral("저장 중…"));
  row.btn_save->click();  // disabled: nothing more
  ASSERT_TRUE(relay.settle());
  EXPECT_TRUE(grid->alert_label()->text().endsWith(QStringLiteral("\n✅ 2차 등록 완료. 3차 값을 입력하세요.")))
      << "under the verdict, which its flagged point keeps in view";
  EXPECT_EQ(row.btn_save->text(), QStringLiteral("완료"));
  EXPECT_TRUE(grid->manual_cycle_rows().at(2).btn_save->isEnabled());
  EXPECT_EQ(stored_reps(), (QList<double>{1.0, 2.0}));
  EXPECT_LT(gap.longest(), 50);
  window_->close();
  process_events();
}

}  // namespace
