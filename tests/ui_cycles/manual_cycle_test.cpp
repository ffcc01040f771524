#include "cycle_fixture.h"

#include "support/modal_answerer.h"
#include "ui/chart_panel.h"
#include "ui/cycle_manual_layout.h"
#include "ui/main_window.h"
#include "ui/ooc_form.h"
#include "store/db_manager.h"

#include <QSqlQuery>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

namespace {

class ManualCycleTest : public CycleTest {
 protected:
  // Gives null when the window shows another kind of layout. The helpers below dereference it
  // unchecked, so a test asserts it after opening the window or changing the characteristic.
  ManualCycleLayout* grid() {
    return qobject_cast<ManualCycleLayout*>(window_->input_layout());
  }
  const ManualCycleLayout::ManualCycleRow& row(int n) {
    return grid()->manual_cycle_rows().at(n - 1);
  }
  QLineEdit* field(int n, int k) { return row(n).val_inputs[static_cast<size_t>(k - 1)]; }
  // Writes all five fields and blanks those beyond the given texts, so nothing of an earlier case
  // stays in the row.
  void type(int n, const QStringList& texts) {
    for (int k = 1; k <= 5; ++k) {
      field(n, k)->setText(k <= texts.size() ? texts[k - 1] : QString());
    }
  }
  // Both the first field and the button must be enabled, so a false result means at least one of
  // them is locked, not necessarily both.
  bool open(int n) { return field(n, 1)->isEnabled() && row(n).btn_save->isEnabled(); }
  QString alert() { return grid()->alert_label()->text(); }
  // The grid's progress: the alert line's last line (a warning verdict
  // stays above it).
  QString progress() { return alert().section(QLatin1Char('\n'), -1); }

  // Waits for activation because a widget reports hasFocus() only in the active window. Tests that
  // don't look at the focus can call open_window() directly.
  void start() {
    open_window();
    ASSERT_NE(grid(), nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
};

TEST_F(ManualCycleTest, RestoreOpensTheRowAfterTheStoredOnes) {
  for (double v : {1.0, 2.0, 3.0}) {
    store_sample({v, v, v, v, v});
  }
  store_sample({11.0, 11.0, 11.0, 12.0, 13.0});  // 11.333333: out of specification
  start();
  for (int n = 1; n <= 4; ++n) {
    EXPECT_FALSE(open(n)) << n;
    EXPECT_EQ(row(n).btn_save->text(), QStringLiteral("완료"));
    EXPECT_TRUE(row(n).saved);
  }
  EXPECT_EQ(field(1, 1)->text(), QStringLiteral("1.0000")) << "four decimals";
  EXPECT_EQ(row(4).rep_label->text(), QStringLiteral("11.3333"));
  EXPECT_EQ(background_of(row(4).rep_label), QStringLiteral("#ffebee"));
  EXPECT_EQ(background_of(row(3).rep_label), QStringLiteral("#f5f5f5"));
  EXPECT_TRUE(open(5));
  EXPECT_TRUE(field(5, 1)->hasFocus());
  EXPECT_EQ(progress(), QStringLiteral("📋 오늘 4차까지 완료. 5차 값을 입력하세요."));

  type(5, {"5", "5", "5", "5", "5"});
  row(5).btn_save->click();
  settle();
  EXPECT_EQ(progress(), QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다!"));
  EXPECT_FALSE(open(5));
  EXPECT_EQ(row(5).btn_save->text(), QStringLiteral("완료"));
  EXPECT_EQ(row(5).rep_label->text(), QStringLiteral("5.0000"));
  EXPECT_EQ(stored_reps(), (QList<double>{1.0, 2.0, 3.0, 11.333333, 5.0}));

  // Built again with five stored: nothing opens, no exclamation mark.
  window_->close();
  process_events();
  start();
  for (int n = 1; n <= 5; ++n) {
    EXPECT_FALSE(open(n)) << n;
  }
  EXPECT_EQ(progress(), QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다."));
}

// A failed load of today's samples is not an empty day: no row opens (an
// entry would store the day's first cycle a second time) until a reload
// tells what is stored.
// Enter, or the keypad's Enter, moves to the next value as Tab does, and
// registers the row from its last value: typing a row and Enter after each
// value stores it.
TEST_F(ManualCycleTest, EnterMovesToTheNextValueAndRegistersFromTheLast) {
  start();
  ASSERT_TRUE(field(1, 1)->hasFocus());
  const char* typed[] = {"5.1", "5.2", "4.9", "5.0", "5.3"};
  for (int k = 1; k <= 5; ++k) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, field(1, k)) << "VAL " << k << " has the focus";
    QTest::keyClicks(focused, QString::fromLatin1(typed[k - 1]));
    if (k % 2 == 0) {
      QTest::keyClick(focused, Qt::Key_Enter, Qt::KeypadModifier);
    } else {
      QTest::keyClick(focused, Qt::Key_Return);
    }
  }
  settle();
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(field(1, k)->text(), QString::fromLatin1(typed[k - 1])) << k;
  }
  EXPECT_TRUE(row(1).saved);
  EXPECT_EQ(stored_reps(), QList<double>{5.1});
  EXPECT_TRUE(open(2));
}

// A failed load of today's samples is not an empty day: no row opens (an
// entry would store the day's first cycle a second time) until a reload
// tells what is stored.
TEST_F(ManualCycleTest, AFailedLoadOpensNoRowUntilAReloadSucceeds) {
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  // Broken before the window opens, so that the very first load of the day is the one that fails.
  break_loads(true);
  start();
  settle();
  for (int n = 1; n <= 5; ++n) {
    EXPECT_FALSE(open(n)) << n;
  }
  EXPECT_TRUE(alert().startsWith(QStringLiteral("⚠ 오늘 측정 기록을 불러오지 못했습니다."))) << alert().toStdString();
  auto* reload = child<QPushButton>(QStringLiteral("btn_reload_cycles"));
  ASSERT_TRUE(reload->isVisible());

  break_loads(false);
  reload->click();
  settle();
  EXPECT_FALSE(reload->isVisible());
  // The reload has to find the stored cycle: row 1 is locked as saved and row 2, not row 1, is the
  // one to fill.
  EXPECT_TRUE(row(1).saved) << "the stored cycle is shown as stored";
  EXPECT_FALSE(open(1));
  EXPECT_TRUE(open(2));
  EXPECT_EQ(progress(), QStringLiteral("📋 오늘 1차까지 완료. 2차 값을 입력하세요."));
}

// A history that cannot be read shows no rows and says why, rather than
// the rows of the characteristic chosen before.
TEST_F(ManualCycleTest, AFailedHistoryLoadEmptiesTheTableAndSaysWhy) {
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  start();
  settle();
  auto* history = child<QTableWidget>(QStringLiteral("hist_table"));
  // One row to begin with, so the zero further down can only come from the failed refresh.
  ASSERT_EQ(history->rowCount(), 1);
  break_loads(true);
  window_->refresh_history();
  settle();
  EXPECT_EQ(history->rowCount(), 0);
  EXPECT_EQ(history->columnCount(), 0);
  auto* note = child<QLabel>(QStringLiteral("lbl_hist_loading"));
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().startsWith(QStringLiteral("⚠ 오늘 기록을 불러오지 못했습니다."))) << note->text().toStdString();
  // The same refresh succeeds once the table is back: the row returns and the note goes.
  break_loads(false);
  window_->refresh_history();
  settle();
  EXPECT_EQ(history->rowCount(), 1);
  EXPECT_FALSE(note->isVisible());
}

// A characteristic chosen while nothing can be read shows nothing of the one
// before: no rows, no value header, no chart of its type.
TEST_F(ManualCycleTest, AFailedChangeLeavesNothingOfThePreviousCharacteristic) {
  // One value per sample and another unit, so a header or chart left over from the five-value
  // characteristic in mm would be noticed.
  add_char(108, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("전력 n1"), 1, false, 20.0, 0.0,
           QStringLiteral("W"));
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  store_sample({2.0, 2.0, 2.0, 2.0, 2.0});
  start();
  settle();
  ChartPanel* chart = window_->chart_panel();
  ASSERT_TRUE(chart->chart().has_value());
  // The chart of the first characteristic must be there before the change, or its absence
  // afterwards would prove nothing.
  ASSERT_EQ(chart->chart()->type, spc_stats::ChartType::XbarR);
  // Only the raw table is away, so the characteristic can still be chosen while the loads of its
  // samples fail.
  break_loads(true);
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(108));
  settle();
  auto* history = child<QTableWidget>(QStringLiteral("hist_table"));
  EXPECT_EQ(history->rowCount(), 0);
  EXPECT_EQ(history->columnCount(), 0) << "no value header of the previous unit";
  EXPECT_FALSE(chart->chart().has_value());
  EXPECT_FALSE(chart->findChild<QLabel*>(QStringLiteral("lbl_chart_title"))->isVisible());
  auto* hint = chart->findChild<QLabel*>(QStringLiteral("lbl_chart_hint"));
  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(hint->text().startsWith(QStringLiteral("관리도를 불러오지 못했습니다."))) << hint->text().toStdString();
  break_loads(false);
}

TEST_F(ManualCycleTest, PreviewUsesTheFieldsThatParse) {
  start();
  EXPECT_TRUE(open(1));
  EXPECT_FALSE(open(2));
  EXPECT_EQ(alert(), QString()) << "nothing stored yet";
  struct Case {
    QStringList texts;
    QString rep;
  };
  // The numbers tell the trimmed mean from the plain one: 1, 2, 3, 7 would average 3.25 instead of
  // 2.5, and 1, 2, 3, 4, 100 would average 22 instead of 3. A lone 0 counts as a value, not as an
  // empty field.
  const Case cases[] = {
      {{}, "-"},
      {{"abc", " "}, "-"},
      {{"0"}, "0.0000"},
      {{"1", "2", "x", "6"}, "3.0000"},            // plain mean of three
      {{"1", "2", "3", "7"}, "2.5000"},            // four: the middle two
      {{" 1 ", "2", "3", "4", "100"}, "3.0000"},   // five: the middle three
  };
  for (const Case& c : cases) {
    type(1, c.texts);
    EXPECT_EQ(row(1).rep_label->text(), c.rep) << c.texts.join(',').toStdString();
  }
}

TEST_F(ManualCycleTest, MissingOrNonNumericValuesAreRefusedWithFocus) {
  start();
  struct Case {
    QStringList texts;
    int field;
    QString text;
  };
  const Case cases[] = {
      {{"1", "", "3", "4", "5"}, 2, "VAL 2 값을 입력하세요."},
      {{"1", "2", "3,5", "4", "5"}, 3, "VAL 3: 숫자만 입력 가능합니다."},
      {{"1", "2", "3", "4", "nan"}, 5, "VAL 5: 숫자만 입력 가능합니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    type(1, c.texts);
    // Has to exist before the click, since the message box is modal and would hold the test up. A
    // new one for each case starts with an empty list of boxes.
    ModalAnswerer answerer;
    row(1).btn_save->click();
    settle();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("입력 오류"));
    EXPECT_EQ(answerer.seen()[0].text, c.text);
    // The offscreen platform does not give the window back its activation
    // after the box; the focus widget is where the keyboard goes once it has.
    EXPECT_EQ(window_->focusWidget(), field(1, c.field));
    EXPECT_TRUE(open(1));
  }
  // Checked after all cases: no refused row left anything in the store.
  EXPECT_TRUE(stored_reps().isEmpty());
}

TEST_F(ManualCycleTest, WeightReferenceShowsTheStoredDifference) {
  // The flag after the count of 5 makes this a weight-reference characteristic, whose limits of 1
  // and -1 apply to the difference from the reference, not to the weight.
  add_char(105, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("무게 n5"), 5, true,
           1.0, -1.0, QStringLiteral("g"));
  open_window();
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(105));
  settle();
  ASSERT_NE(grid(), nullptr);
  auto* prod = child<QLineEdit>(QStringLiteral("inp_prod"));
  EXPECT_EQ(prod->placeholderText(), QStringLiteral("제품품번 (필수)"));
  EXPECT_TRUE(label(QStringLiteral("lbl_weight_ref_info"))->text().startsWith(QStringLiteral("⚖ 이 특성은")));

  {
    // No product number: the save is refused, the row stays open.
    type(1, {"10", "10", "10", "10", "10"});
    ModalAnswerer answerer;
    row(1).btn_save->click();
    settle();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("저장 실패"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("제품품번(PROD)을 입력하세요."));
    EXPECT_TRUE(open(1));
    EXPECT_EQ(field(1, 1)->text(), QStringLiteral("10"));
  }
  // The refused values are still in the row, so adding the product number and clicking again is
  // enough.
  prod->setText(QStringLiteral("P-100"));
  row(1).btn_save->click();  // the first sample registers the reference
  settle();
  // The first sample is its own reference: 10 - 10 = 0.
  EXPECT_EQ(row(1).rep_label->text(), QStringLiteral("0.0000"));
  EXPECT_TRUE(label(QStringLiteral("lbl_reference"))->text().contains(QStringLiteral("초도 등록")));

  // The middle three give 10.5, where the plain mean would be 10.56. Less the reference of 10 this
  // is stored as 0.5, so the label changes from the weight to the difference once the save is
  // answered.
  type(2, {"10.4", "10.5", "10.5", "10.5", "10.9"});
  EXPECT_EQ(row(2).rep_label->text(), QStringLiteral("10.5000")) << "the preview: the trimmed mean";
  row(2).btn_save->click();
  settle();
  EXPECT_EQ(row(2).rep_label->text(), QStringLiteral("0.5000")) << "stored: ΔW";
  EXPECT_EQ(label(QStringLiteral("lbl_reference"))->text(),
            QStringLiteral("⚖ ΔW = +0.5000  (REF = 10.0000)"));
  EXPECT_EQ(progress(), QStringLiteral("✅ 2차 등록 완료. 3차 값을 입력하세요."));
  EXPECT_EQ(prod->text(), QStringLiteral("P-100")) << "kept from row to row";
  EXPECT_TRUE(open(3));
}

// An out-of-spec sample's warning stays on the alert line under the next
// row's prompt; a sample within its limits after it shows the prompt alone.
TEST_F(ManualCycleTest, TheWarningStaysInViewBesideTheProgress) {
  add_char(106, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크 n5"), 5, false, 12.0, 8.0,
           QStringLiteral("Nm"));
  open_window();
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(106));
  settle();
  ASSERT_NE(grid(), nullptr);
  // Ranges of 4 keep both points within the chart's limits.
  type(1, {"13", "11", "15", "13", "13"});
  {
    ModalAnswerer answerer;
    row(1).btn_save->click();
    settle();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("⚠ 규격 이탈"));
  }
  EXPECT_TRUE(alert().startsWith(QStringLiteral("⚠ 규격 이탈!  REP_VAL=13.0  USL(12.0) 초과"))) << alert().toStdString();
  EXPECT_TRUE(alert().endsWith(QStringLiteral("\n✅ 1차 등록 완료. 2차 값을 입력하세요."))) << alert().toStdString();
  EXPECT_EQ(background_of(grid()->alert_label()), QStringLiteral("#e53935")) << "in the warning's red";

  type(2, {"10", "8", "12", "10", "10"});
  row(2).btn_save->click();
  settle();
  EXPECT_EQ(alert(), QStringLiteral("✅ 2차 등록 완료. 3차 값을 입력하세요."));
}

// One value beyond USL inside a representative value within the limits is
// out of specification: the verdict names it, the box warns, and the form
// asks about the event the store opened with the sample.
TEST_F(ManualCycleTest, AValueBeyondALimitInsideAnInSpecMeanIsFlagged) {
  add_char(108, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크 한 값"), 5, false, 12.0, 8.0,
           QStringLiteral("Nm"));
  open_window();
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(108));
  settle();
  ASSERT_NE(grid(), nullptr);
  type(1, {"10.0", "10.1", "12.5", "9.8", "10.2"});
  {
    ModalAnswerer answerer;
    row(1).btn_save->click();
    settle();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("⚠ 규격 이탈"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("개별값 12.5 USL(12) 초과")))
        << answerer.seen()[0].text.toStdString();
  }
  EXPECT_TRUE(alert().startsWith(QStringLiteral("⚠ 규격 이탈!  REP_VAL=10.1  개별값 12.5 USL(12) 초과")))
      << alert().toStdString();
  EXPECT_EQ(background_of(grid()->alert_label()), QStringLiteral("#e53935"));
  auto* form = child<OocForm>(QStringLiteral("ooc_form"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->shown_event().has_value(); }, 5000));
  DbConnection c = db_manager::get_connection();
  QSqlQuery q = c.exec(QStringLiteral("SELECT e.EVENT_ID, e.EVENT_KIND FROM %1 e JOIN %2 r ON r.GROUP_ID = e.GROUP_ID "
                                      "WHERE r.CHAR_ID = 108")
                           .arg(db_manager::tables().ooc_event, db_manager::tables().raw));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toLongLong(), *form->shown_event());
  EXPECT_EQ(q.value(1).toString(), QStringLiteral("SPEC"));
  EXPECT_FALSE(q.next()) << "one event, the sample's own";

  // The value itself is marked, in the row and in today's history.
  EXPECT_EQ(text_colour_of(field(1, 3)), QStringLiteral("#c62828"));
  EXPECT_NE(text_colour_of(field(1, 2)), QStringLiteral("#c62828"));
  auto* history = child<QTableWidget>(QStringLiteral("hist_table"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return history->rowCount() == 1 && history->item(0, 4) != nullptr; }, 5000));
  const int last = history->columnCount() - 1;
  EXPECT_EQ(history->item(0, 4)->text(), QStringLiteral("12.5000"));
  EXPECT_EQ(history->item(0, 4)->foreground().color(), QColor(QStringLiteral("#c62828")));
  EXPECT_EQ(history->item(0, 3)->foreground().color(), QColor(QStringLiteral("#222222")));
  EXPECT_EQ(history->item(0, last)->text(), QStringLiteral("❌"));
}

// At the window's smallest usual size (1100 × 760) the history shows its
// headers, lot numbers and times whole.
TEST_F(ManualCycleTest, TheHistoryReadsWholeAt1100By760) {
  // The long unit becomes part of the value column's header, which makes that column hard to fit.
  add_char(107, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크 kgf"), 5, false, 12.0, 8.0,
           QStringLiteral("kgf·cm"));
  open_window();
  // Resized before the characteristic is chosen, so its history is laid out at this width.
  window_->resize(1100, 760);
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(107));
  settle();
  ASSERT_NE(grid(), nullptr);
  // The middle three average 10, within 8 to 12, so the save needs no answer to a warning box.
  type(1, {"10", "9", "11", "10", "10"});
  row(1).btn_save->click();
  settle();
  auto* history = child<QTableWidget>(QStringLiteral("hist_table"));
  ASSERT_EQ(history->rowCount(), 1);
  // Titles are measured in bold and cells in the table's normal font, each with a few pixels to
  // spare (8 and 6), so a column that merely equals its text width fails.
  QFont bold = history->font();
  bold.setBold(true);
  const QFontMetrics header(bold);
  const QFontMetrics cells(history->font());
  for (int col = 0; col < history->columnCount(); ++col) {
    const QString title = history->horizontalHeaderItem(col)->text();
    const QString text = history->item(0, col)->text();
    EXPECT_GE(history->columnWidth(col), header.horizontalAdvance(title) + 8) << title.toStdString();
    EXPECT_GE(history->columnWidth(col), cells.horizontalAdvance(text) + 6) << text.toStdString();
  }
  EXPECT_EQ(history->horizontalHeaderItem(7)->text(), QStringLiteral("REP_VAL (kgf·cm)"));
}

}  // namespace
