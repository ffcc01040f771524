// The administrators' window for the lists of causes and actions: it lists
// every entry of the chosen list, adds and changes entries, switches them
// off, and refuses an entry without a text before sending anything.
#include "support/modal_answerer.h"
#include "support/ui_fixture.h"
#include "store/db_manager.h"
#include "ui/admin_window.h"
#include "ui/reason_code_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// Works the dialog through its named widgets, then checks both what the table shows and what the
// database holds. Each test starts from the same seeded lists, with the dialog open on the
// fixture's client. Requests are answered asynchronously, so a test clicks, lets idle() run until
// nothing is pending, and then reads column() or stored(). Refusals arrive in message boxes, which
// a ModalAnswerer created before the click records.
class ReasonCodeDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The product groups the entries name exist in the characteristic master.
    add_char(1, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("체결 토크"), 5);
    add_char(2, QStringLiteral("AIO"), QStringLiteral("PROCESS"), QStringLiteral("소비 전력"), 1);
    // C1 carries no product group and C2 carries DT, so the list of causes shows both forms of the
    // group column. A1 is the only action, which makes a change of list visible at once.
    store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
    store().save_reason_code({"CAUSE", "C2", "설비 온도", true, "DT"});
    store().save_reason_code({"ACTION", "A1", "공구 교체", true, {}});
    dialog_ = new ReasonCodeDialog(client());
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->show();
    idle();
  }

  // Gives up after 10 seconds. ASSERT_TRUE leaves this helper only, so the calling test still runs
  // on after a timeout.
  void idle() { ASSERT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 10000)); }

  template <typename T>
  T* child(const char* name) {
    // A wrong name or type is recorded as a failure and null is returned. Callers use the result
    // unchecked, so the name must be the widget's object name.
    T* w = dialog_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Needs an item in each cell of the column, because QTableWidget::item() returns null for a cell
  // never filled.
  QStringList column(int col) {
    auto* table = child<QTableWidget>("tbl_codes");
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
      out << table->item(r, col)->text();
    }
    return out;
  }

  // Column and table names are put into the SQL text because a placeholder can stand only for a
  // value; kind and code are bound. The refusal tests take an empty result to mean that no such
  // row exists.
  QString stored(const char* column, const char* kind, const char* code) {
    return text_of(QStringLiteral("SELECT %1 FROM %2 WHERE KIND = ? AND CODE = ?")
                       .arg(QLatin1String(column), db_manager::tables().reason_code),
                   {QLatin1String(kind), QLatin1String(code)});
  }

  // Turns null when the dialog deletes itself on closing, where a plain pointer would dangle.
  QPointer<ReasonCodeDialog> dialog_;
};

TEST_F(ReasonCodeDialogTest, ListsAddsAndSwitchesOffEntries) {
  // Nothing has been chosen yet, so the causes are the list shown on opening. In column 3, 전체
  // stands for an entry without a product group.
  EXPECT_EQ(column(0), (QStringList{"C1", "C2"}));
  EXPECT_EQ(column(3), (QStringList{"전체", "DT"}));

  // Index 1 is the list of actions; the entry saved below is then stored with the kind ACTION.
  child<QComboBox>("cmb_code_kind")->setCurrentIndex(1);
  idle();
  EXPECT_EQ(column(0), (QStringList{"A1"}));
  child<QLineEdit>("inp_code")->setText(QStringLiteral("A2"));
  child<QLineEdit>("inp_code_text")->setText(QStringLiteral("설비 조정"));
  child<QLineEdit>("inp_code_group")->setText(QStringLiteral("AIO"));
  child<QPushButton>("btn_code_save")->click();
  idle();
  EXPECT_EQ(stored("CODE_TEXT", "ACTION", "A2"), QStringLiteral("설비 조정"));
  EXPECT_EQ(stored("PRD_GRP_1", "ACTION", "A2"), QStringLiteral("AIO"));
  EXPECT_EQ(column(0), (QStringList{"A1", "A2"}));

  // A row chosen fills the form; switched off, it is still listed here.
  child<QTableWidget>("tbl_codes")->selectRow(0);
  // Row 0 is A1, so finding its text here proves the form has left A2. The save below therefore
  // changes A1 and adds nothing.
  EXPECT_EQ(child<QLineEdit>("inp_code_text")->text(), QStringLiteral("공구 교체"));
  child<QCheckBox>("chk_code_active")->setChecked(false);
  child<QPushButton>("btn_code_save")->click();
  idle();
  EXPECT_EQ(stored("IS_ACTIVE", "ACTION", "A1"), QStringLiteral("N"));
  EXPECT_EQ(column(2), (QStringList{"아니요", "예"}));
}

// A product group that no characteristic has is refused with its code
// named; nothing is stored.
TEST_F(ReasonCodeDialogTest, AProductGroupThatDoesNotExistIsRefused) {
  child<QLineEdit>("inp_code")->setText(QStringLiteral("C7"));
  child<QLineEdit>("inp_code_text")->setText(QStringLiteral("오타 제품군"));
  child<QLineEdit>("inp_code_group")->setText(QStringLiteral("ZZ"));
  ModalAnswerer answerer;
  child<QPushButton>("btn_code_save")->click();
  idle();
  // The box may open after the last request has been counted as answered, so it is awaited
  // separately; seen()[0] needs it to be there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.seen().isEmpty(); }, 5000));
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("저장 실패"));
  EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("제품군 'ZZ'이(가) 없습니다. 특성이 등록된 제품군 코드를 입력하거나, "
                                                    "모든 제품군에 쓰려면 비워 두세요."));
  EXPECT_TRUE(stored("CODE", "CAUSE", "C7").isEmpty());
}

TEST_F(ReasonCodeDialogTest, AnEntryWithoutTextIsRefusedBeforeSending) {
  child<QLineEdit>("inp_code")->setText(QStringLiteral("C9"));
  ModalAnswerer answerer;
  child<QPushButton>("btn_code_save")->click();
  idle();
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("'text'"))) << answerer.seen()[0].text.toStdString();
  EXPECT_TRUE(stored("CODE", "CAUSE", "C9").isEmpty());
}

TEST_F(ReasonCodeDialogTest, TheAccountWindowOpensIt) {
  add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
  QPointer<AdminWindow> admin = new AdminWindow(run());
  admin->setAttribute(Qt::WA_DeleteOnClose);
  admin->show();
  idle();
  auto* button = admin->findChild<QPushButton*>(QStringLiteral("btn_codes"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("원인 / 조치 코드"));
  // Queued before the click, because click() does not return while the modal window is open. The
  // timer fires inside that window's own event loop.
  QTimer::singleShot(0, [] {
    // The window opens modally: close it as soon as it is there.
    QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
    if (QWidget* w = QApplication::activeModalWidget()) {
      // An EXPECT, so that close() is reached even when the wrong window opened; otherwise click()
      // would never return.
      EXPECT_NE(qobject_cast<ReasonCodeDialog*>(w), nullptr);
      w->close();
    }
  });
  button->click();
}

}  // namespace
