/*
 * Drives the operator's main window against a test store, a written instrument list and
 * pseudo-terminals in place of serial ports. The tests follow a choice from product group to type
 * to characteristic, and on to the input layout, history and info line. They also check how
 * instrument, connection test and mode buttons decide between AUTO and MANUAL, and what logout and
 * closing release. open() logs in, shows the window and looks up its widgets again, so it must
 * come before the other helpers. choose() then sets a combo by its data and waits for the loading
 * this starts. The last test checks the layout rule without a window.
 */
#include "store/auth_manager.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/store_client.h"
#include "instrument/instrument_session.h"
#include "instrument/reader_threads.h"
#include "support/pty_pair.h"
#include "support/scripted_driver.h"
#include "support/modal_answerer.h"
#include "ui/admin_window.h"
#include "ui/gage_rr_window.h"
#include "ui/input_layout.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/navigator.h"
#include "support/ui_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

// Row 0 of the product group, type and characteristic combos. Choosing it means nothing is
// selected at that level.
const QString kPlaceholder = QStringLiteral("-- 선택 --");

// Returns the texts in row order with the placeholder included, so one comparison covers content,
// order and count.
QStringList item_texts(const QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) {
    out << c->itemText(i);
  }
  return out;
}

class MainWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A null QVariant leaves the account without product groups; the last "Y" makes it an
    // administrator.
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    // The groups are listed in another order than the master order, which shows that the combo
    // follows the account for an operator.
    add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("NPC,DT"));
    // Master order: by type, then by ID.
    add_char(101, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크 n1"), 1);
    add_char(102, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("두께 n5"), 5);
    // A weight reference with a lower limit of 1.5, no upper limit and an empty unit. The info
    // line later shows these as "LSL: 1.5", "USL: -" and "[]".
    add_char(103, QStringLiteral("DT"), QStringLiteral("QUALITY"), QStringLiteral("무게 기준"), 1,
             true, std::nullopt, 1.5, QString());
    add_char(201, QStringLiteral("AIO"), QStringLiteral("QUALITY"), QStringLiteral("AIO 특성"), 2);
    // TORQUE_A comes first and is the one selected when a window opens. The two torque meters have
    // ports that open, PROBE names a driver key the program does not know, BROKEN names a port
    // that does not exist, and INST_MANUAL needs no connection.
    write_instruments({
        instrument(QStringLiteral("TORQUE_A"), QStringLiteral("토크미터 A"),
                   QStringLiteral("serial_ascii"), pty_a_.path()),
        instrument(QStringLiteral("TORQUE_B"), QStringLiteral("토크미터 B"),
                   QStringLiteral("serial_ascii"), pty_b_.path()),
        instrument(QStringLiteral("PROBE"), QStringLiteral("레이저 프로브"),
                   QStringLiteral("laser_probe")),
        instrument(QStringLiteral("BROKEN"), QStringLiteral("없는 포트"),
                   QStringLiteral("serial_ascii"), QStringLiteral("/nonexistent/ttySPC")),
        instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                   QStringLiteral("manual_driver")),
    });
  }

  // Logs in first, because the window shows the groups and the user of the session. The widget
  // pointers are set anew each time, as some tests open several windows in turn and the old
  // pointers would dangle.
  MainWindow* open(const QString& user) {
    login(user, QStringLiteral("pw"));
    window_ = navigator::show_main(run());
    prd_ = child<QComboBox>("cmb_prd");
    type_ = child<QComboBox>("cmb_type");
    char_ = child<QComboBox>("cmb_char");
    inst_ = child<QComboBox>("cmb_inst");
    auto_ = child<QRadioButton>("rb_auto");
    manual_ = child<QRadioButton>("rb_manual");
    note_ = child<QLabel>("lbl_mode_note");
    info_ = child<QLabel>("lbl_char_info");
    dot_ = child<QLabel>("lbl_conn_status");
    hist_ = child<QTableWidget>("hist_table");
    test_ = child<QPushButton>("btn_conn_test");
    return window_;
  }

  // Reports a missing widget by its name and returns null without ending the test. Where a widget
  // may rightly be absent, the tests call findChild themselves, since this helper would count that
  // as a failure.
  template <typename T>
  T* child(const char* name) {
    T* w = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Chooses data and waits for what the choice loads (the characteristics
  // of a group, the history and chart of a characteristic).
  void choose(QComboBox* combo, const QVariant& data) {
    // findData gives -1 for data that is not in the list. The assertion then ends this helper
    // alone, and the test goes on with the old selection.
    const int i = combo->findData(data);
    ASSERT_GE(i, 0) << data.toString().toStdString();
    // QComboBox signals a change only when the index differs, so choosing the current entry again
    // triggers nothing.
    combo->setCurrentIndex(i);
    settle();
  }

  void settle() {
    // Returns at once when no request is out. The events are processed afterwards so that queued
    // updates reach the widgets before a test reads them.
    EXPECT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 5000));
    process_events();
  }

  // The order is fixed: the group fills the type list, and the type fills the characteristic list.
  void choose_char(const QString& group, const QString& type, int char_id) {
    choose(prd_, group);
    choose(type_, type);
    choose(char_, char_id);
  }

  // Empty while the window has no input area, which is the state in which the hint is shown.
  std::optional<InputLayoutKind> layout() const {
    if (window_->input_layout() == nullptr) {
      return std::nullopt;
    }
    return window_->input_layout()->kind();
  }

  // Both conditions count: the hint label must exist and no input layout may remain beside it.
  bool hint_shown() const {
    return window_->findChild<QLabel*>(QStringLiteral("lbl_input_hint")) != nullptr &&
           window_->input_layout() == nullptr;
  }

  // A test that expects a message box creates a ModalAnswerer before calling this, because a modal
  // box holds up the click until it is answered.
  void connection_test() {
    test_->click();
    process_events();
  }

  // Members of the fixture, so the ports named in the instrument list stay open for the whole
  // test.
  PtyPair pty_a_;
  PtyPair pty_b_;
  // Becomes null when the window is deleted; the logout test relies on this to tell a deleted
  // window from a hidden one.
  QPointer<MainWindow> window_;
  QComboBox *prd_ = nullptr, *type_ = nullptr, *char_ = nullptr, *inst_ = nullptr;
  QRadioButton *auto_ = nullptr, *manual_ = nullptr;
  QLabel *note_ = nullptr, *info_ = nullptr, *dot_ = nullptr;
  QTableWidget* hist_ = nullptr;
  QPushButton* test_ = nullptr;
};

TEST_F(MainWindowTest, ProductGroupsHeaderAndStatusBar) {
  struct Case {
    const char* user;
    const char* groups_in_account;  // null: none
    QStringList offered;
    QString status;
    bool admin_button;
  };
  // Administrators are offered all three groups in master order, even boss, whose account names
  // just AIO. An operator gets the groups of the account in their own order, so "NPC,DT" gives NPC
  // before DT, and op02 without groups gets an empty list. The status bar shows what the account
  // holds, with 전체 for the two accounts that name no group.
  const Case cases[] = {
      {"admin", nullptr, {"DT", "AIO", "NPC"}, "  DB: ZAR (TEST 테이블)  |  담당 제품군: 전체", true},
      {"boss", "AIO", {"DT", "AIO", "NPC"}, "  DB: ZAR (TEST 테이블)  |  담당 제품군: AIO", true},
      {"op01", "NPC,DT", {"NPC", "DT"}, "  DB: ZAR (TEST 테이블)  |  담당 제품군: NPC, DT", false},
      {"op02", nullptr, {}, "  DB: ZAR (TEST 테이블)  |  담당 제품군: 전체", false},
  };
  add_user(QStringLiteral("boss"), QStringLiteral("pw"), QStringLiteral("AIO"), QStringLiteral("Y"));
  add_user(QStringLiteral("op02"), QStringLiteral("pw"), QVariant());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    open(QString::fromLatin1(c.user));
    EXPECT_EQ(item_texts(prd_), QStringList{kPlaceholder} + c.offered);
    EXPECT_EQ(child<QLabel>("lbl_status")->text(), c.status);
    EXPECT_EQ(child<QLabel>("lbl_user")->text(),
              QStringLiteral("👤 이름%1 (%1)").arg(QString::fromLatin1(c.user)));
    // Compares presence with the expected flag: for accounts that are not administrators the
    // button must not exist at all, so a disabled or hidden one would fail.
    EXPECT_EQ(window_->findChild<QPushButton*>(QStringLiteral("btn_admin")) != nullptr,
              c.admin_button);
    EXPECT_EQ(child<QLabel>("lbl_test_badge")->text(), QStringLiteral("[ TEST MODE ]"));
    // At start: MANUAL checked, AUTO disabled, the hints shown.
    EXPECT_TRUE(manual_->isChecked());
    EXPECT_FALSE(auto_->isEnabled());
    EXPECT_TRUE(hint_shown());
    EXPECT_EQ(info_->text(), QStringLiteral("특성을 선택하면 규격 정보가 표시됩니다."));
    // Closed before the next round, so that one window at a time is open.
    window_->close();
    process_events();
  }
}

TEST_F(MainWindowTest, LiveModeStatusBarHasNoBadge) {
  configure(false, std::nullopt);  // the live tables, empty so far
  // Added again because the accounts from SetUp are in the test tables, which live mode does not
  // read.
  add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("NPC,DT"));
  open(QStringLiteral("op01"));
  EXPECT_EQ(child<QLabel>("lbl_status")->text(),
            QStringLiteral("  DB: ZAR (LIVE 테이블)  |  담당 제품군: NPC, DT"));
  EXPECT_EQ(window_->findChild<QLabel*>(QStringLiteral("lbl_test_badge")), nullptr);
}

// In relay mode every data operation goes through the relay: the status
// bar names that route, not the database.
TEST_F(MainWindowTest, StatusBarNamesTheRouteOfTheRun) {
  for (const bool relay : {false, true}) {
    SCOPED_TRACE(relay);
    // The login goes through the fixture in both rounds, so the relay client is used by the window
    // alone.
    login(QStringLiteral("op01"), QStringLiteral("pw"));
    // Nothing is sent to the relay while the window is built.
    AppConfig cfg = db_->app_config(true);
    cfg.api_url = QStringLiteral("https://127.0.0.1:9/api");
    cfg.api_key = QStringLiteral("k");
    // Lives until the end of this round, so a window built on it must be gone before then.
    StoreClient relay_client(route::worker_store(cfg, true), route::worker_studies(cfg), true);
    // Constructed directly and not through the navigator, so that the run can carry the relay
    // client. Setting window_ lets child() search in it.
    window_ = new MainWindow(run_on(relay ? relay_client : client()));
    EXPECT_EQ(child<QLabel>("lbl_status")->text(),
              relay ? QStringLiteral("  외부망 API 중계 (TEST 테이블)  |  담당 제품군: NPC, DT")
                    : QStringLiteral("  DB: ZAR (TEST 테이블)  |  담당 제품군: NPC, DT"));
    // Deleted here at once, while relay_client still exists; closing alone could leave the window
    // alive beyond its client.
    delete window_;
  }
}

TEST_F(MainWindowTest, SelectionChainAndPlaceholders) {
  open(QStringLiteral("admin"));
  choose(prd_, QStringLiteral("DT"));
  // The types offered are those that have characteristics in the group: DT has both, while AIO
  // below has just 품질특성.
  EXPECT_EQ(item_texts(type_), (QStringList{kPlaceholder, "공정특성", "품질특성"}));
  EXPECT_EQ(type_->itemData(2).toString(), QStringLiteral("QUALITY"));
  EXPECT_EQ(type_->currentIndex(), 0) << "the type combo stays on its placeholder";
  EXPECT_EQ(item_texts(char_), QStringList{kPlaceholder});

  choose(type_, QStringLiteral("PROCESS"));
  EXPECT_EQ(item_texts(char_), (QStringList{kPlaceholder, "토크 n1", "두께 n5"}));
  // The placeholder carries -1 as its data, which matches none of the characteristic IDs used
  // here.
  EXPECT_EQ(char_->itemData(0).toInt(), -1);
  EXPECT_FALSE(window_->cur_char().has_value());

  choose(char_, 102);
  ASSERT_TRUE(window_->cur_char().has_value());
  EXPECT_EQ(window_->cur_char()->char_id, 102);
  // A limit or target that is not set appears as "-". The sample size 5 selects the X-bar R chart,
  // and the unit comes from the characteristic.
  EXPECT_EQ(info_->text(), QStringLiteral("  CHAR_ID: 102  |  LSL: 0.0  TARGET: -  USL: 10.0  [mm]  |  "
                                          "n=5 (X-bar R)  |  수집방식: MANUAL"));
  EXPECT_EQ(layout(), InputLayoutKind::N5Manual);
  EXPECT_EQ(hist_->columnCount(), 9) << "today's history of a five-value characteristic";
  // Column 7, counted from 0, holds the representative value, and its header carries the unit of
  // the characteristic.
  EXPECT_EQ(hist_->horizontalHeaderItem(7)->text(), QStringLiteral("REP_VAL (mm)"));

  // Another group: everything below it starts over.
  choose(prd_, QStringLiteral("AIO"));
  EXPECT_EQ(item_texts(type_), (QStringList{kPlaceholder, "품질특성"}));
  EXPECT_EQ(item_texts(char_), QStringList{kPlaceholder});
  EXPECT_FALSE(window_->cur_char().has_value());
  EXPECT_TRUE(hint_shown());

  // Back to the placeholder: type and characteristic lists, input area,
  // history and info line are all emptied.
  choose(prd_, QStringLiteral("DT"));
  choose(type_, QStringLiteral("PROCESS"));
  choose(char_, 101);
  // Makes sure the input area is filled first; otherwise the checks for emptying would pass
  // without showing anything.
  ASSERT_FALSE(hint_shown());
  // No settle() here: the lists, the input area and the history must be empty as soon as the index
  // has changed.
  prd_->setCurrentIndex(0);
  EXPECT_EQ(item_texts(type_), QStringList{kPlaceholder});
  EXPECT_EQ(item_texts(char_), QStringList{kPlaceholder});
  EXPECT_FALSE(window_->cur_char().has_value());
  EXPECT_TRUE(hint_shown());
  // The columns go as well as the rows, because their number depends on the characteristic that is
  // no longer selected.
  EXPECT_EQ(hist_->columnCount(), 0);
  EXPECT_EQ(hist_->rowCount(), 0);
  EXPECT_EQ(info_->text(), QStringLiteral("특성을 선택하면 규격 정보가 표시됩니다."));

  // The characteristic placeholder clears the input area too.
  choose(prd_, QStringLiteral("DT"));
  choose(type_, QStringLiteral("PROCESS"));
  choose(char_, 101);
  char_->setCurrentIndex(0);
  EXPECT_TRUE(hint_shown());
  EXPECT_FALSE(window_->cur_char().has_value());
}

// A sample size of 1 gives the single-value layout, the I-MR chart and four history columns. The
// larger sizes tested, from 2 to 10, share one layout, the X-bar R chart and nine columns.
TEST_F(MainWindowTest, SampleSizeDecidesLayoutAndChart) {
  struct Case {
    int sample_size;
    InputLayoutKind layout;
    const char* chart;
  };
  const Case cases[] = {{1, InputLayoutKind::N1Manual, "(I-MR)"},
                        {2, InputLayoutKind::N5Manual, "(X-bar R)"},
                        {3, InputLayoutKind::N5Manual, "(X-bar R)"},
                        {5, InputLayoutKind::N5Manual, "(X-bar R)"},
                        {10, InputLayoutKind::N5Manual, "(X-bar R)"}};
  for (const Case& c : cases) {
    // The ID is 500 plus the sample size, for example 510 for n=10, so the loop below can work out
    // which entry to choose. The entries are added before the window opens.
    add_char(500 + c.sample_size, QStringLiteral("NPC"), QStringLiteral("PROCESS"),
             QStringLiteral("n%1").arg(c.sample_size), c.sample_size);
  }
  open(QStringLiteral("admin"));
  choose(prd_, QStringLiteral("NPC"));
  choose(type_, QStringLiteral("PROCESS"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_size);
    choose(char_, 500 + c.sample_size);
    EXPECT_EQ(layout(), c.layout);
    // The chart name follows the number in the searched text, so "n=1 (I-MR)" cannot match a line
    // that says n=10.
    EXPECT_TRUE(info_->text().contains(QStringLiteral("n=%1 %2").arg(c.sample_size).arg(QLatin1String(c.chart))))
        << info_->text().toStdString();
    EXPECT_EQ(hist_->columnCount(), c.sample_size == 1 ? 4 : 9);
  }
}

TEST_F(MainWindowTest, AutoNeedsConnectionTestAndModeClick) {
  open(QStringLiteral("admin"));
  ASSERT_EQ(inst_->currentData().toString(), QStringLiteral("TORQUE_A"));
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), 102);
  EXPECT_TRUE(auto_->isEnabled());
  EXPECT_EQ(note_->text(), QStringLiteral("연결 테스트 후 AUTO 사용 가능"));

  // The mode switches at once, but the automatic layout also needs a driver, so the input area
  // stays manual and the note asks for the connection test.
  auto_->click();
  EXPECT_TRUE(window_->is_auto_mode());
  EXPECT_EQ(note_->text(), QStringLiteral("↑ 연결 테스트 먼저 실행하세요"));
  EXPECT_EQ(layout(), InputLayoutKind::N5Manual) << "no driver: still the manual layout";

  connection_test();
  ASSERT_NE(window_->driver(), nullptr);
  EXPECT_TRUE(window_->driver()->is_connected());
  EXPECT_EQ(dot_->toolTip(), QStringLiteral("연결됨"));
  EXPECT_EQ(text_colour_of(dot_), QStringLiteral("#2e7d32"));
  EXPECT_EQ(note_->text(), QStringLiteral("AUTO 사용 가능"));
  EXPECT_EQ(test_->text(), QStringLiteral("연결 테스트"));
  EXPECT_TRUE(test_->isEnabled());
  // Connecting leaves the input area alone. It takes a click on a mode button or a new
  // characteristic to build the automatic layout.
  EXPECT_EQ(layout(), InputLayoutKind::N5Manual) << "the test alone does not rebuild";

  auto_->click();  // the already checked button rebuilds as well
  EXPECT_EQ(layout(), InputLayoutKind::N5Auto);
  // A new characteristic rebuilds the area in the current mode: with AUTO on and a driver present,
  // n=1 gives N1Auto.
  choose(char_, 101);
  EXPECT_EQ(layout(), InputLayoutKind::N1Auto);
  manual_->click();
  EXPECT_EQ(layout(), InputLayoutKind::N1Manual);
  auto_->click();
  EXPECT_EQ(layout(), InputLayoutKind::N1Auto);

  // Another instrument that supports AUTO: AUTO and the layout stay, the
  // driver goes.
  const std::weak_ptr<BaseDriver> old_driver = window_->driver();
  // Kept for an identity check: the same address afterwards means the area was not rebuilt, and so
  // it stays N1Auto although the driver is gone.
  InputLayout* before = window_->input_layout();
  choose(inst_, QStringLiteral("TORQUE_B"));
  EXPECT_EQ(window_->driver(), nullptr);
  EXPECT_TRUE(old_driver.expired()) << "the window let go of the old driver";
  EXPECT_TRUE(auto_->isChecked());
  EXPECT_TRUE(window_->is_auto_mode());
  EXPECT_EQ(window_->input_layout(), before);
  EXPECT_EQ(layout(), InputLayoutKind::N1Auto);
  EXPECT_TRUE(dot_->toolTip().isEmpty());
  EXPECT_EQ(text_colour_of(dot_), QStringLiteral("#aaaaaa"));
  EXPECT_EQ(note_->text(), QStringLiteral("연결 테스트 후 AUTO 사용 가능"));

  // A manual-only instrument: MANUAL is forced and the area rebuilt.
  choose(inst_, QStringLiteral("PROBE"));
  // The button is disabled and the mode itself is switched, so AUTO cannot remain on from the
  // instrument before.
  EXPECT_FALSE(auto_->isEnabled());
  EXPECT_TRUE(manual_->isChecked());
  EXPECT_FALSE(window_->is_auto_mode());
  EXPECT_EQ(layout(), InputLayoutKind::N1Manual);
  EXPECT_EQ(note_->text(), QStringLiteral("수동 전용 장비"));
}

// Each block has its own ModalAnswerer, so its list of seen boxes starts empty and counts the
// boxes of that failure alone.
TEST_F(MainWindowTest, ConnectionTestFailures) {
  open(QStringLiteral("admin"));
  {
    // A driver key this program does not know: red dot, no box.
    ModalAnswerer answerer;
    choose(inst_, QStringLiteral("PROBE"));
    connection_test();
    EXPECT_TRUE(answerer.seen().isEmpty());
    EXPECT_EQ(dot_->toolTip(), QStringLiteral("드라이버 없음"));
    EXPECT_EQ(text_colour_of(dot_), QStringLiteral("#e53935"));
    EXPECT_EQ(window_->driver(), nullptr);
  }
  {
    // A port that cannot be opened: red dot with the error, critical box.
    ModalAnswerer answerer;
    choose(inst_, QStringLiteral("BROKEN"));
    connection_test();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("연결 실패"));
    EXPECT_FALSE(answerer.seen()[0].text.isEmpty());
    // The dot keeps the text of the error box as its tooltip, so the reason can still be read
    // after the box is closed.
    EXPECT_EQ(dot_->toolTip(), answerer.seen()[0].text);
    EXPECT_EQ(window_->driver(), nullptr);
    // The button must return to its normal caption and be enabled again, so that the operator can
    // repeat the test after a failure.
    EXPECT_EQ(test_->text(), QStringLiteral("연결 테스트"));
    EXPECT_TRUE(test_->isEnabled());
  }
}

TEST_F(MainWindowTest, ManualInstrumentTestOnlyInforms) {
  open(QStringLiteral("admin"));
  connection_test();  // TORQUE_A
  ASSERT_NE(window_->driver(), nullptr);
  // A shared pointer of the test's own, so that the driver can be compared and asked for its state
  // after each further connection test.
  const auto driver = window_->driver();

  // The instrument list changes under the running window: the registry now
  // knows the selected instrument as manual only (or not at all).
  for (const QJsonArray& list :
       {QJsonArray{instrument(QStringLiteral("TORQUE_A"), QStringLiteral("토크미터 A"),
                              QStringLiteral("manual_driver"))},
        QJsonArray{instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                              QStringLiteral("manual_driver"))}}) {
    // Written while the window is open. The combo still has TORQUE_A selected, so the click must
    // look the instrument up in the new list. The first list has it as manual, the second does not
    // contain it, and both lead to the same information box.
    write_instruments(list);
    ModalAnswerer answerer;
    connection_test();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("수동 입력"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("수동 입력 모드는 장비 연결이 필요하지 않습니다."));
    EXPECT_EQ(window_->driver(), driver) << "the connected driver is kept";
    EXPECT_TRUE(driver->is_connected());
  }
}

TEST_F(MainWindowTest, WeightReferenceForcesManual) {
  struct Case {
    bool manual_in_list;
    QString instrument_after;
    bool driver_kept;
  };
  // With a manual instrument in the list the window selects it, and the driver goes with the
  // change of instrument. Without one, TORQUE_A stays selected and keeps its driver, yet the mode
  // is still forced to MANUAL. The second case overwrites the instrument list, so the case that
  // needs INST_MANUAL has to run first.
  const Case cases[] = {{true, QStringLiteral("INST_MANUAL"), false},
                        {false, QStringLiteral("TORQUE_A"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual_in_list);
    if (!c.manual_in_list) {
      write_instruments({instrument(QStringLiteral("TORQUE_A"), QStringLiteral("토크미터 A"),
                                    QStringLiteral("serial_ascii"), pty_a_.path())});
    }
    open(QStringLiteral("admin"));
    choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), 101);
    // Connects and enters AUTO first, so that the switch to MANUAL below is a real change and not
    // just the starting state.
    connection_test();
    auto_->click();
    ASSERT_EQ(layout(), InputLayoutKind::N1Auto);

    choose(type_, QStringLiteral("QUALITY"));
    choose(char_, 103);
    EXPECT_EQ(inst_->currentData().toString(), c.instrument_after);
    EXPECT_EQ(window_->driver() != nullptr, c.driver_kept);
    EXPECT_FALSE(auto_->isEnabled());
    EXPECT_TRUE(manual_->isChecked());
    EXPECT_FALSE(window_->is_auto_mode());
    EXPECT_EQ(note_->text(), QStringLiteral("⚖ 5공정 — 수동입력 강제"));
    EXPECT_EQ(layout(), InputLayoutKind::N1Manual);
    // Missing target and upper limit appear as "-", the empty unit as "[]", and the text about
    // self-referencing is added after the collection mode.
    EXPECT_EQ(info_->text(),
              QStringLiteral("  CHAR_ID: 103  |  LSL: 1.5  TARGET: -  USL: -  []  |  n=1 (I-MR)  |  "
                             "수집방식: MANUAL | ⚖ Self-Referencing (ΔW 저장)"));
    EXPECT_EQ(background_of(info_), QStringLiteral("#fff8e1"));
    window_->close();
    process_events();
  }
}

TEST_F(MainWindowTest, LogoutAnsweredNoThenYes) {
  open(QStringLiteral("admin"));
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), 102);
  connection_test();
  // Held weakly, so that the test does not keep the driver alive itself and can see the window
  // release it.
  const std::weak_ptr<BaseDriver> driver = window_->driver();
  auto* logout = child<QPushButton>("btn_logout");
  {
    // The answer is set before the click, because the question is asked and answered while click()
    // is still running.
    ModalAnswerer answerer({QMessageBox::No});
    logout->click();
    process_events();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("로그아웃"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("로그아웃 하시겠습니까?"));
    // Asserted because the lines below use the window; answering No must leave session, selection
    // and driver as they were.
    ASSERT_FALSE(window_.isNull());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(session().logged_in);
    EXPECT_EQ(window_->cur_char()->char_id, 102);
    EXPECT_NE(window_->driver(), nullptr);
  }
  {
    ModalAnswerer answerer({QMessageBox::Yes});
    // The button pointer is still valid, since the window survived the first answer.
    logout->click();
    process_events();
    EXPECT_FALSE(session().logged_in);
    EXPECT_TRUE(window_.isNull()) << "the main window closed and went";
    EXPECT_TRUE(driver.expired()) << "and released its driver";
    EXPECT_NE(visible_window<LoginWindow>(), nullptr) << "a fresh login window";
  }
}

TEST_F(MainWindowTest, GageRrButtonOpensTheStudyDialog) {
  open(QStringLiteral("op01"));
  QString seen_title;
  bool seen_modal = false;
  // Started before the click because the dialog is modal and click() returns after it has closed.
  // The timer fires while the dialog is open, copies what the checks need and closes it.
  QTimer::singleShot(50, [&] {
    if (auto* d = qobject_cast<GageRRWindow*>(QApplication::activeModalWidget())) {
      seen_title = d->windowTitle();
      seen_modal = d->isModal();
      d->reject();
    }
  });
  child<QPushButton>("btn_gage_rr")->click();
  EXPECT_EQ(seen_title, QStringLiteral("Gage R&R 측정"));
  EXPECT_TRUE(seen_modal);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, AdminButtonOpensModalAdministration) {
  open(QStringLiteral("admin"));
  QString seen_title;
  bool seen_modal = false;
  // Same pattern as for the study dialog: the timer runs while click() is held up by the modal
  // window. The account must be an administrator, as the button does not exist for others.
  QTimer::singleShot(50, [&] {
    if (auto* d = qobject_cast<AdminWindow*>(QApplication::activeModalWidget())) {
      seen_title = d->windowTitle();
      seen_modal = d->isModal();
      d->reject();
    }
  });
  child<QPushButton>("btn_admin")->click();
  EXPECT_EQ(seen_title, QStringLiteral("사용자 관리 (관리자 전용)"));
  EXPECT_TRUE(seen_modal);
}

TEST_F(MainWindowTest, ClosingWaitsForTheReaderAtMostTwoSeconds) {
  open(QStringLiteral("admin"));
  // A reader stuck in a read that lasts 4 s and ignores the stop request.
  auto stuck = std::make_shared<ScriptedDriver>(std::vector<ScriptedDriver::Step>{
      ScriptedDriver::value(1.0, 4000)});
  window_->session().use_driver(stuck);
  // Starts the thread that reads from the scripted driver. Its one step delivers 1.0 after 4000
  // ms.
  window_->session().start_continuous_read();
  auto* reader = qobject_cast<ContinuousReadThread*>(window_->read_thread());
  ASSERT_NE(reader, nullptr);
  int values_after_close = 0;
  QObject sink;  // outlives the window: only the release can keep values from it
  // With sink as the context object the lambda runs in the test's thread, so the counter needs no
  // lock.
  QObject::connect(reader, &ContinuousReadThread::value_received, &sink,
                   [&values_after_close] { ++values_after_close; });
  // Gives the thread time to enter the long read before the window closes.
  QTest::qWait(50);
  // Becomes null when the thread object is deleted, which lets the test watch for that without
  // touching a dead object.
  const QPointer<QThread> watched(reader);

  QElapsedTimer t;
  t.start();
  window_->close();
  const qint64 waited = t.elapsed();
  // The bounds enclose a wait of about two seconds. The read still has about 3950 ms to go at this
  // point, so staying below 3000 shows that close() gave up waiting and did not sit out the read.
  EXPECT_GE(waited, 1900);
  EXPECT_LT(waited, 3000);
  ASSERT_FALSE(watched.isNull()) << "still running: not deleted under its own feet";
  // When the read returns, the reader ends, reaches nobody and deletes itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000));
  // Checked after the reader has gone: the 1.0 read after closing must not have reached the sink.
  EXPECT_EQ(values_after_close, 0);
}

TEST(InputLayoutChoice, FourLayouts) {
  struct Case {
    int sample_size;
    bool auto_mode;
    bool driver;
    InputLayoutKind kind;
  };
  // The automatic layout needs both AUTO mode and a driver, and the sample size alone decides
  // between N1 and N5. For example, size 2 in AUTO without a driver gives N5Manual, and with a
  // driver N5Auto.
  const Case cases[] = {
      {1, false, false, InputLayoutKind::N1Manual}, {1, true, false, InputLayoutKind::N1Manual},
      {1, false, true, InputLayoutKind::N1Manual},  {1, true, true, InputLayoutKind::N1Auto},
      {2, true, false, InputLayoutKind::N5Manual},  {2, true, true, InputLayoutKind::N5Auto},
      {10, false, true, InputLayoutKind::N5Manual},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_input_layout(c.sample_size, c.auto_mode, c.driver), c.kind)
        << c.sample_size << c.auto_mode << c.driver;
  }
}

}  // namespace
