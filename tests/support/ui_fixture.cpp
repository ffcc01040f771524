/*
 * Builds and takes down the surroundings of a window test: a temporary SQLite database, a
 * configuration directory with its own instruments.json, a store and a store client on that
 * database, and a login session. SetUp creates the database before it calls configure(), which
 * derives the configuration from it. Later calls of configure() append a further store and client,
 * and the accessors hand out the last of each. The seeding helpers write through db_manager's
 * connection, so they come after configure().
 */
#include "support/ui_fixture.h"

#include "base/app_paths.h"
#include "store/auth_manager.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "ui/style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>

// Deferred deletions are sent by name because processEvents() alone leaves them queued when no
// event loop is running. Several passes are made since handling one event may post another.
void process_events() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Polishing applies the style sheet even to a widget not shown yet; without it the palette could
// still hold the unstyled colours.
QString background_of(QWidget* w) {
  w->ensurePolished();
  return w->palette().color(w->backgroundRole()).name();
}

QString text_colour_of(QWidget* w) {
  w->ensurePolished();
  return w->palette().color(w->foregroundRole()).name();
}

void UiTest::SetUp() {
  ASSERT_TRUE(config_dir_.isValid());
  style::init_resources();  // the application's style sheet, as main installs it
  db_ = TempDatabase::create(Engine::Sqlite);
  configure(true, QStringLiteral("ab1234"));
  app_paths::set_config_dir_override(config_dir_.path());
  write_instruments({instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                                QStringLiteral("manual_driver"))});
}

// With SPC_TEST_GRAB_DIR set, every window still open at the end of a test
// is saved there as <suite>.<test>.<n>.png, first resized to
// SPC_TEST_GRAB_SIZE (e.g. 1100x760) when that is set: pictures of the
// windows as the tests left them, to look at.
static void grab_open_windows() {
  const QString dir = qEnvironmentVariable("SPC_TEST_GRAB_DIR");
  if (dir.isEmpty()) {
    return;
  }
  // An unset variable splits into a list of one empty string, so the size test below fails and the
  // windows keep their size; "1100x760" gives two parts.
  const QStringList size = qEnvironmentVariable("SPC_TEST_GRAB_SIZE").split(QLatin1Char('x'));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isWindow() || !w->isVisible()) {
      continue;
    }
    // Equal minimum and maximum sizes mean a fixed-size window, which is saved as it is.
    if (size.size() == 2 && w->minimumSize() != w->maximumSize()) {
      w->resize(size[0].toInt(), size[1].toInt());
      // Whatever redraws once the size settles (the chart) does so.
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 400) {
        process_events();
        QThread::msleep(20);
      }
    }
    // The first arg() call fills %1 to %3 together and the second puts the counter into %4. The
    // counter rises only for windows saved, so the numbers have no gaps.
    w->grab().save(QStringLiteral("%1/%2.%3.%4.png")
                       .arg(dir, QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))
                       .arg(++n));
  }
}

void UiTest::TearDown() {
  grab_open_windows();
  // Closing a window marked delete-on-close only posts its deletion, so the pointers in this list
  // stay valid through the loop.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isWindow() && w->isVisible()) {
      w->close();
    }
  }
  // The posted deletions run here, while the session, stores and clients that the windows were
  // given still exist.
  process_events();
  session_.logout();
  app_paths::set_config_dir_override(QString());
}

void UiTest::configure(bool test_mode, std::optional<QString> initial_password) {
  AppConfig cfg = db_->app_config(test_mode);
  cfg.initial_password = std::move(initial_password);
  db_manager::init(cfg);
  const DatabaseConfig db = cfg.db;
  // The factory copies the database settings because it is called after this function's locals are
  // gone. Growing the vector moves only the owning pointers, so references handed out earlier
  // remain valid.
  stores_.push_back(std::make_unique<SqlStore>(
      [db](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); },
      db_manager::table_set(db, test_mode)));
  clients_.push_back(std::make_unique<StoreClient>(route::worker_store(cfg, false),
                                                   route::worker_studies(cfg), false));
}

namespace {

// The direct route's store, but saying it cannot re-measure in one
// transaction: the windows then take the route of a save and a deletion.
class RemeasureInTwoSteps : public SqlStore {
 public:
  using SqlStore::SqlStore;
  bool replaces_in_one_transaction() override { return false; }
};

}  // namespace

// Takes the settings of the latest configure(), so the new client works on the same database and
// tables. Only the client list grows: store() still returns the ordinary store.
void UiTest::use_route_without_one_transaction_remeasure() {
  const AppConfig cfg = db_manager::config();
  const DatabaseConfig db = cfg.db;
  StoreClient::Factory factory = [db, tables = db_manager::table_set(db, cfg.test_mode)] {
    return std::make_unique<RemeasureInTwoSteps>(
        [db](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); }, tables);
  };
  clients_.push_back(std::make_unique<StoreClient>(std::move(factory), route::worker_studies(cfg), false));
}

// The name is derived from the id, so "u1" is listed as "이름u1". The password is stored as its
// hash, and a null groups value is written as a null text.
void UiTest::add_user(const QString& id, const QString& password, const QVariant& groups,
                      const QString& is_admin, const QString& is_active) {
  DbConnection c = db_manager::get_connection();
  c.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, "
                        "IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?)")
             .arg(db_manager::tables().user),
         {id, QStringLiteral("이름") + id, auth_manager::hash_password(password),
          groups.isNull() ? null_text() : groups, is_admin, is_active});
}

// The characteristic is always active, collected manually and without a target value; pass
// std::nullopt for a limit that should be missing.
void UiTest::add_char(int char_id, const QString& group, const QString& type, const QString& name,
                      int sample_size, bool use_weight_ref, std::optional<double> usl,
                      std::optional<double> lsl, const QString& unit) {
  DbConnection c = db_manager::get_connection();
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                        "COLLECT_TYPE, USL, LSL, TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'Y')")
             .arg(db_manager::tables().master),
         {char_id, group, type, name, sample_size, QStringLiteral("MANUAL"), number_or_null(usl),
          number_or_null(lsl), null_number(), unit,
          use_weight_ref ? QStringLiteral("Y") : QStringLiteral("N")});
}

// A failed assertion returns from this helper only, leaving the session unfilled. The store and
// the client each need the actor, so log in again after configure() or a route change has added a
// new one.
void UiTest::login(const QString& id, const QString& password) {
  const DataStore::Login result = store().authenticate(id, password);
  ASSERT_TRUE(result.ok) << result.message.toStdString();
  session_.login(result.user_id, result.user_name, result.prd_grp_1, result.is_admin);
  store().set_actor(result.user_id);
  client().set_actor(result.user_id);
}

// Truncating makes each call replace the whole list, including the manual instrument SetUp wrote.
void UiTest::write_instruments(const QJsonArray& instruments) {
  QFile f(config_dir_.filePath(QStringLiteral("instruments.json")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(QJsonObject{{QStringLiteral("instruments"), instruments}}).toJson());
}

QJsonObject UiTest::instrument(const QString& id, const QString& name, const QString& driver,
                               const QString& port) {
  QJsonObject o{{QStringLiteral("instrument_id"), id}, {QStringLiteral("name"), name},
                {QStringLiteral("driver"), driver}};
  // Without a port the serial_config key is left out altogether, as for the manual instrument.
  if (!port.isEmpty()) {
    o.insert(QStringLiteral("serial_config"),
             QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("baudrate"), 9600},
                         {QStringLiteral("timeout"), 0.2}});
  }
  return o;
}

// Returns the first column of the first row. No row and a null value both come back as an empty
// string, so a test cannot tell them apart by this.
QString UiTest::text_of(const QString& sql, const QVariantList& params) {
  DbConnection c = db_manager::get_connection();
  QSqlQuery q = c.exec(sql, params);
  return q.next() ? q.value(0).toString() : QString();
}
