/*
 * Drives a main window through its widgets, with a store and a pseudo-terminal instrument behind
 * it, so that tests can act as the operator, the device and a failing database. SetUp prepares the
 * user, characteristic and instruments and logs in; open_window comes next, and connect_auto needs
 * the window it made. Choices in the window go through settle, so that the next step sees the
 * store's answers. The helpers that store, break or clear samples bypass the window.
 */
#include "cycle_fixture.h"

#include "store/data_logic.h"
#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSqlQuery>

void CycleTest::SetUp() {
  UiTest::SetUp();
  add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("DT"));
  add_char(kChar, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("두께 n5"), 5);
  write_instruments({
      instrument(QStringLiteral("TORQUE_A"), QStringLiteral("토크미터 A"),
                 QStringLiteral("serial_ascii"), pty_.path()),
      instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                 QStringLiteral("manual_driver")),
  });
  login(QStringLiteral("op01"), QStringLiteral("pw"));
}

void CycleTest::open_window() {
  // window_client() is read here, so a test that sets window_client_ must do so before this call.
  window_ = new MainWindow(run_on(window_client()));
  window_->show();
  auto choose = [this](const char* combo, const QVariant& data) {
    auto* c = child<QComboBox>(QString::fromLatin1(combo));
    const int i = c->findData(data);
    ASSERT_GE(i, 0) << combo;
    c->setCurrentIndex(i);
    // The store's answers must be in before the next list is searched, or findData could miss its
    // entry.
    settle();
  };
  choose("cmb_prd", QStringLiteral("DT"));
  choose("cmb_type", QStringLiteral("PROCESS"));
  choose("cmb_char", kChar);
}

void CycleTest::connect_auto() {
  auto* inst = child<QComboBox>(QStringLiteral("cmb_inst"));
  inst->setCurrentIndex(inst->findData(QStringLiteral("TORQUE_A")));
  child<QPushButton>(QStringLiteral("btn_conn_test"))->click();
  process_events();
  ASSERT_NE(window_->driver(), nullptr);
  child<QRadioButton>(QStringLiteral("rb_auto"))->click();
  settle();
  ASSERT_NE(window_->input_layout(), nullptr);
  ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N5Auto);
}

void CycleTest::store_sample(std::initializer_list<double> values, int char_id) {
  QVariantList list;
  for (double v : values) {
    list << v;
  }
  store().save_measurement(char_id, QStringLiteral("DT"), QStringLiteral("op01"), list);
}

QList<double> CycleTest::stored_reps(int char_id) {
  QList<double> out;
  for (const TodayRecord& r : store().load_today_records(char_id)) {
    // Prepending turns the order round; -1.0 stands for a missing value and lies outside the
    // limits 0 to 10.
    out.prepend(r.rep_val.value_or(-1.0));  // newest first there
  }
  return out;
}

void CycleTest::refuse(const char* what) {
  DbConnection c = db_manager::get_connection();
  // `what` is the SQL verb itself: "INSERT" creates trigger refuse_INSERT, which aborts the
  // statement before a row changes. A second call with the same verb fails, as the name is taken.
  c.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON %2 "
                        "BEGIN SELECT RAISE(ABORT, '%1 refused by test'); END")
             .arg(QString::fromLatin1(what), db_manager::tables().group));
}

void CycleTest::break_loads(bool broken) {
  DbConnection c = db_manager::get_connection();
  const QString raw = db_manager::tables().raw;
  // Calls must alternate, true then false, since each rename needs the name the other one left.
  c.exec(broken ? QStringLiteral("ALTER TABLE %1 RENAME TO %1_AWAY").arg(raw)
                : QStringLiteral("ALTER TABLE %1_AWAY RENAME TO %1").arg(raw));
}

void CycleTest::clear_samples() {
  DbConnection c = db_manager::get_connection();
  c.exec(QStringLiteral("DELETE FROM %1").arg(db_manager::tables().raw));
  c.exec(QStringLiteral("DELETE FROM %1").arg(db_manager::tables().group));
}

void CycleTest::settle(int timeout_ms) {
  // A timeout records a failure but does not stop the test.
  EXPECT_TRUE(wait_until([this] { return window_client().pending() == 0; }, timeout_ms))
      << window_client().pending() << " store requests still out";
  process_events();
}

void CycleTest::send(double value) {
  // Four decimals and a line end: 10.6 goes out as "10.6000\r\n".
  pty_.send(QByteArray::number(value, 'f', 4) + "\r\n");
}
