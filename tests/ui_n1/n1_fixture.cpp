/*
 * Prepares the database, the instrument list and the main window that the tests drive as an
 * operator would. SetUp seeds the data; open() then logs in and creates the window, and must come
 * before the choose and click helpers, which look their widgets up in it. Those helpers let store
 * requests or queued events run before they return, so a test can check the screen or the tables
 * right after a call.
 */
#include "n1_fixture.h"

#include "store/db_manager.h"
#include "store/sample_request.h"
#include "ui/n1_auto_layout.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

void N1Test::SetUp() {
  UiTest::SetUp();
  add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
  const QString dt = QStringLiteral("DT");
  const QString process = QStringLiteral("PROCESS");
  // The limits are passed upper first: kPlain gets USL 10.0 and LSL 0.0, kOnlyLsl gets no USL and
  // LSL 1.5.
  add_char(kPlain, dt, process, QStringLiteral("토크"), 1, false, 10.0, 0.0);
  add_char(kOnlyLsl, dt, process, QStringLiteral("하한만"), 1, false, std::nullopt, 1.5);
  add_char(kReversed, dt, process, QStringLiteral("뒤바뀐 규격"), 1, false, 1.0, 5.0);
  add_char(kNoUnit, dt, process, QStringLiteral("단위 없음"), 1, false, std::nullopt, std::nullopt,
           QString());
  add_char(kFive, dt, process, QStringLiteral("두께 n5"), 5);
  add_char(kReference, dt, QStringLiteral("QUALITY"), QStringLiteral("무게"), 1, true,
           std::nullopt, std::nullopt, QStringLiteral("g"));
  const QString jitter = ALL_GROUP_CHAR_NAMES.first();
  add_char(kJitterDt, dt, process, jitter, 1, false, 50.0, 0.0, QStringLiteral("ms"));
  add_char(kJitterAio, QStringLiteral("AIO"), process, jitter, 1, false, 50.0, 0.0,
           QStringLiteral("ms"));

  QJsonObject broken = instrument(QStringLiteral("BROKEN_PATTERN"), QStringLiteral("패턴 오류 장비"),
                                  QStringLiteral("serial_ascii"), broken_.path());
  broken.insert(QStringLiteral("parse"),
                QJsonObject{{QStringLiteral("value_regex"), QStringLiteral("([0-9]")}});
  write_instruments({
      instrument(QStringLiteral("TORQUE"), QStringLiteral("토크미터"),
                 QStringLiteral("serial_ascii"), meter_.path()),
      broken,
      instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                 QStringLiteral("manual_driver")),
  });
}

void N1Test::TearDown() {
  // The value is static and outlives the window, so a test that changes it would otherwise alter
  // the timing of the next one.
  N1AutoLayout::ms_per_minute = 60 * 1000;
  UiTest::TearDown();
}

void N1Test::open() {
  login(QStringLiteral("admin"), QStringLiteral("pw"));
  window_ = new MainWindow(run_on(window_client()));
  window_->show();
  // hasFocus() is true only inside the active window, and a test checks the focus after a save.
  QApplication::setActiveWindow(window_);
}

void N1Test::choose(QComboBox* combo, const QVariant& data) {
  // findData returns -1 for an absent entry; the assertion then leaves only this function, and the
  // caller carries on with the old selection.
  const int i = combo->findData(data);
  ASSERT_GE(i, 0) << data.toString().toStdString();
  combo->setCurrentIndex(i);
  settle();
}

void N1Test::choose_char(const QString& group, const QString& type, int char_id) {
  choose(in_window<QComboBox>("cmb_prd"), group);
  choose(in_window<QComboBox>("cmb_type"), type);
  choose(in_window<QComboBox>("cmb_char"), char_id);
}

void N1Test::choose_instrument(const QString& id) {
  choose(in_window<QComboBox>("cmb_inst"), id);
  process_events();
}

void N1Test::connection_test() {
  in_window<QPushButton>("btn_conn_test")->click();
  process_events();
  ASSERT_NE(window_->driver(), nullptr);
}

void N1Test::click_mode(bool automatic) {
  in_window<QRadioButton>(automatic ? "rb_auto" : "rb_manual")->click();
  settle();
}

void N1Test::settle(int timeout_ms) {
  // A timeout is recorded as a failure but does not stop the test, and the queued events still
  // run.
  EXPECT_TRUE(wait_for([this] { return window_client().pending() == 0; }, timeout_ms))
      << window_client().pending() << " store requests still out";
  process_events();
}

int N1Test::saved_count(int char_id) {
  return text_of(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ?").arg(db_manager::tables().raw),
                 {char_id})
      .toInt();
}

bool N1Test::wait_for(const std::function<bool()>& condition, int timeout_ms) {
  return QTest::qWaitFor(condition, timeout_ms);
}
