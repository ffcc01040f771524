// Pictures of every window to look at, not a test: each case opens one
// window as an operator would see it and leaves it open; the fixture saves
// it under SPC_TEST_GRAB_DIR at SPC_TEST_GRAB_SIZE. Run under a virtual
// display, e.g.
//   SPC_TEST_GRAB_DIR=shots SPC_TEST_GRAB_SIZE=1280x800 QT_QPA_PLATFORM=xcb
//     xvfb-run -a build/tests/ui/spc_ui_screens
#include "configuration/app_config.h"
#include "store/db_manager.h"
#include "support/modal_answerer.h"
#include "support/pty_pair.h"
#include "support/ui_fixture.h"
#include "ui/admin_window.h"
#include "ui/connecting_window.h"
#include "ui/cycle_manual_layout.h"
#include "ui/input_layout.h"
#include "ui/main_window.h"
#include "ui/navigator.h"
#include "ui/outbox_dialog.h"
#include "ui/reason_code_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Stages windows on shared sample data and leaves them showing when the test body ends. SetUp()
// stores accounts, characteristics, instruments and past measurements; open_main() then logs in as
// op01 and walks the selection down to one characteristic, in manual or automatic mode. The
// cause-form cases go on to save a sample outside the limits. settle() stands between the steps so
// that each finds the answers of the one before, and the few checks mainly guard against null
// pointers.
class Screens : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("DT,NPC"));
    // One value per sample with limits 8.0 to 12.0, while 102 below takes five values within 9.5
    // to 10.5. The sample size decides which input layout the main window shows.
    add_char(101, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("체결 토크"), 1, false, 12.0,
             8.0, QStringLiteral("N·m"));
    add_char(102, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("두께"), 5, false, 10.5, 9.5);
    // The torque meter's port is the pseudo-terminal of pty_, so the automatic cases can connect
    // without a real device.
    write_instruments({
        instrument(QStringLiteral("TORQUE_A"), QStringLiteral("토크미터 A"), QStringLiteral("serial_ascii"),
                   pty_.path()),
        instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"), QStringLiteral("manual_driver")),
    });
    // Eight samples of one value each, all inside 8.0 to 12.0; 11.9 comes close to the upper limit
    // without crossing it.
    const double n1[] = {10.1, 9.8, 10.4, 10.0, 9.6, 10.2, 11.9, 10.3};
    for (double v : n1) {
      store().save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {v});
    }
    // Three complete samples, so the next one entered for 102 is the fourth.
    const double n5[][5] = {{10.0, 10.1, 9.9, 10.2, 10.0}, {9.9, 10.0, 10.1, 10.0, 9.8}, {10.3, 10.2, 10.4, 10.1, 10.2}};
    for (const auto& s : n5) {
      store().save_measurement(102, QStringLiteral("DT"), QStringLiteral("op01"), {s[0], s[1], s[2], s[3], s[4]});
    }
  }

  // The result of the wait is dropped on purpose: after 5 seconds the picture is taken with
  // whatever has arrived. Handling events afterwards lets the windows react to the last answers.
  void settle() {
    (void)QTest::qWaitFor([this] { return client().pending() == 0; }, 5000);
    process_events();
  }

  template <typename T>
  T* child(const char* name) {
    // Searches below main_, so open_main() must have set it first.
    T* w = main_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  void choose(const char* combo, const QVariant& data) {
    auto* c = child<QComboBox>(combo);
    // Entries are found by their data, not by the text shown. findData() returns -1 for data that
    // is missing, and that index clears the selection.
    c->setCurrentIndex(c->findData(data));
    settle();
  }

  // The order matters: log in, open the window, then choose group, type and characteristic,
  // settling after each. Automatic mode comes last, after the instrument has been chosen and its
  // connection test has been answered.
  void open_main(int char_id, bool automatic) {
    login(QStringLiteral("op01"), QStringLiteral("pw"));
    main_ = navigator::show_main(run());
    settle();
    choose("cmb_prd", QStringLiteral("DT"));
    choose("cmb_type", QStringLiteral("PROCESS"));
    choose("cmb_char", char_id);
    if (automatic) {
      choose("cmb_inst", QStringLiteral("TORQUE_A"));
      child<QPushButton>("btn_conn_test")->click();
      settle();
      child<QRadioButton>("rb_auto")->click();
      settle();
    }
  }

  PtyPair pty_;
  // Stays null in the cases that do not call open_main().
  MainWindow* main_ = nullptr;
};

TEST_F(Screens, Login) {
  navigator::show_login(run());
  settle();
}

TEST_F(Screens, MainN1Manual) { open_main(101, false); }
TEST_F(Screens, MainN1Auto) { open_main(101, true); }
TEST_F(Screens, MainN5Manual) { open_main(102, false); }
TEST_F(Screens, MainN5Auto) { open_main(102, true); }

// A value beyond USL that also breaks run tests: the long verdict and the
// cause-and-action form below the one-value layout.
TEST_F(Screens, MainN1ManualCauseForm) {
  // Stored before the window opens, so the codes exist whenever the form asks for them.
  store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
  store().save_reason_code({"ACTION", "A1", "공구 교체", true, {}});
  open_main(101, false);
  auto* value = main_->input_layout()->findChild<QLineEdit*>(QStringLiteral("inp_val1"));
  ASSERT_NE(value, nullptr);
  ModalAnswerer answerer;
  // 1.5 above the upper limit of 12.0. The answerer has to exist before Return is pressed, because
  // a value out of specification opens a message box.
  value->setText(QStringLiteral("13.5"));
  QTest::keyClick(value, Qt::Key_Return);
  settle();
  // Events handled at the end of the first settle() can send further requests; the second one
  // waits for those.
  settle();
}

// The fourth cycle out of specification: its verdict on the alert line and
// the cause-and-action form below the grid, three rows done above it.
TEST_F(Screens, MainN5ManualCauseForm) {
  store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
  store().save_reason_code({"ACTION", "A1", "공구 교체", true, {}});
  open_main(102, false);
  // Null for any other layout, so this also checks that five values in manual mode bring up the
  // grid.
  auto* grid = qobject_cast<ManualCycleLayout*>(main_->input_layout());
  ASSERT_NE(grid, nullptr);
  // 10.9 lies above the upper limit of 10.5; the other four values lie within the limits.
  const QStringList values = {QStringLiteral("10.2"), QStringLiteral("10.4"), QStringLiteral("10.9"),
                              QStringLiteral("10.3"), QStringLiteral("10.1")};
  // Index 3 is the fourth row; the three samples stored in SetUp() account for the rows above it.
  const auto& row = grid->manual_cycle_rows().at(3);
  for (int k = 0; k < values.size(); ++k) {
    row.val_inputs[static_cast<size_t>(k)]->setText(values.at(k));
  }
  ModalAnswerer answerer;
  row.btn_save->click();
  settle();
  settle();
}

TEST_F(Screens, Admin) {
  login(QStringLiteral("admin"), QStringLiteral("pw"));
  // Created on the heap because the window must outlive the test body to be pictured; a local one
  // would be gone by then. It deletes itself on closing.
  auto* w = new AdminWindow(run());
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  settle();
}

TEST_F(Screens, Outbox) {
  auto* w = new OutboxDialog(client(), {{101, QStringLiteral("체결 토크")}});
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  settle();
}

TEST_F(Screens, Codes) {
  store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
  store().save_reason_code({"CAUSE", "C2", "설비 온도", true, "DT"});
  auto* w = new ReasonCodeDialog(client());
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  settle();
}

TEST_F(Screens, Connecting) {
  // Shown directly instead of through ConnectingWindow::decide(), which returns only when the
  // connection test is over and its window has gone.
  auto* w = new ConnectingWindow(db_manager::config());
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  settle();
}

}  // namespace
