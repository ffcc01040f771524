/*
 * Checks manual entry of single values from the key press to the stored row. Each test opens the
 * window on the fixture's fresh database and chooses a characteristic; those that enter values
 * then compare what the operator sees (alert line, message boxes, history table) with what the
 * tables hold. The cases cover limit verdicts, rejected input, lot numbering, weights measured
 * against a reference, a characteristic shared by two groups, and the history headers. Because
 * enter_value waits for the store to finish, the checks can follow it directly.
 */
#include "store/db_manager.h"
#include "n1_fixture.h"
#include "support/modal_answerer.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The helpers look their widgets up again on each call, so they follow the layout currently on
// screen after another characteristic is chosen.
class N1ManualTest : public N1Test {
 protected:
  // Types the value into the value field and presses Enter.
  void enter_value(const QString& text) {
    QLineEdit* value = in_layout<QLineEdit>("inp_val1");
    value->setText(text);
    QTest::keyClick(value, Qt::Key_Return);
    // Enter only starts the save; without this wait the caller could count rows before they are
    // written.
    settle();
  }
  QString alert() { return in_layout<QLabel>("lbl_alert")->text(); }
  QTableWidget* history() { return in_window<QTableWidget>("hist_table"); }
  QStringList headers() {
    QStringList out;
    for (int i = 0; i < history()->columnCount(); ++i) {
      out << history()->horizontalHeaderItem(i)->text();
    }
    return out;
  }
};

TEST_F(N1ManualTest, VerdictAtAndBeyondTheLimits) {
  struct Case {
    int char_id;
    QString typed;
    QString alert;
    QString alert_background;
    QString box;  // empty: no box
    QString stored;
    QString history_verdict;
  };
  // The placeholders take the value, the LSL and the USL in that order, the reverse of the limit
  // order in add_char.
  const QString box = QStringLiteral(
      "측정 대푯값이 규격을 벗어났습니다!\n\nREP_VAL : %1\nLSL: %2  /  USL: %3\n\n저장 완료. "
      "담당자에게 보고하세요.");
  // The limits themselves pass: 10 against USL 10 is normal, 10.0001 is not. Spaces around a
  // number and exponents are accepted, so "1e3" is stored as 1000.0000. A limit that is not set
  // appears as "-" in the box. With reversed limits, 3 is both above USL 1 and below LSL 5, and
  // the USL is the one reported.
  const Case cases[] = {
      {kPlain, "10", "✅ 정상 저장  REP_VAL = 10.0", "#2e7d32", {}, "10.0000", "✅"},
      {kPlain, " 0 ", "✅ 정상 저장  REP_VAL = 0.0", "#2e7d32", {}, "0.0000", "✅"},
      {kPlain, "10.0001", "⚠ 규격 이탈!  REP_VAL=10.0001  USL(10.0) 초과", "#e53935",
       box.arg("10.0001", "0.0", "10.0"), "10.0001", "❌"},
      {kPlain, "-0.002", "⚠ 규격 이탈!  REP_VAL=-0.002  LSL(0.0) 미달", "#e53935",
       box.arg("-0.002", "0.0", "10.0"), "-0.0020", "❌"},
      {kOnlyLsl, "1.2", "⚠ 규격 이탈!  REP_VAL=1.2  LSL(1.5) 미달", "#e53935",
       box.arg("1.2", "1.5", "-"), "1.2000", "❌"},
      {kOnlyLsl, "1e3", "✅ 정상 저장  REP_VAL = 1000.0", "#2e7d32", {}, "1000.0000", "✅"},
      {kReversed, "3", "⚠ 규격 이탈!  REP_VAL=3.0  USL(1.0) 초과", "#e53935",
       box.arg("3.0", "5.0", "1.0"), "3.0000", "❌"},
  };
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + " for " + std::to_string(c.char_id));
    choose(in_window<QComboBox>("cmb_char"), c.char_id);
    // Several cases share a characteristic and their rows stay in the database, so the expected
    // count is relative: the fourth kPlain case starts from 3 rows and must end with 4.
    const int before = saved_count(c.char_id);
    // It has to exist before the value is entered, because a box would open during the save. A new
    // one for each case keeps seen() to that case's boxes.
    ModalAnswerer answerer;
    enter_value(c.typed);
    // A value beyond its limits is stored too; the verdict only changes what is shown.
    EXPECT_EQ(saved_count(c.char_id), before + 1);
    EXPECT_EQ(alert(), c.alert);
    EXPECT_EQ(background_of(in_layout<QLabel>("lbl_alert")), c.alert_background);
    if (c.box.isEmpty()) {
      EXPECT_TRUE(answerer.seen().isEmpty());
    } else {
      ASSERT_EQ(answerer.seen().size(), 1);
      EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
      EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("⚠ 규격 이탈"));
      EXPECT_EQ(answerer.seen()[0].text, c.box);
    }
    // Today's history: newest first, one-value columns, 4 decimals, verdict
    // and row colour from the limits on screen.
    ASSERT_EQ(history()->rowCount(), before + 1);
    // With a sample size of 1 the columns are LOT_NO, time, REP_VAL and verdict, so 2 is the value
    // and 3 the verdict.
    EXPECT_EQ(history()->item(0, 2)->text(), c.stored);
    EXPECT_EQ(history()->item(0, 3)->text(), c.history_verdict);
    const QString row_colour = c.history_verdict == "❌" ? "#ffebee" : "#ffffff";
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(history()->item(0, col)->background().color(), QColor(row_colour)) << col;
    }
  }
}

TEST_F(N1ManualTest, InputMistakesSaveNothing) {
  struct Case {
    QString typed;
    QString text;
  };
  // Blank and space-only input share one message. A comma is not taken as a decimal point, and a
  // trailing unit is not cut off: "12.5mm" is refused rather than read as 12.5.
  const Case cases[] = {
      {"", "측정값을 입력하세요."},
      {"   ", "측정값을 입력하세요."},
      {"abc", "숫자만 입력 가능합니다."},
      {"1,5", "숫자만 입력 가능합니다."},
      {"12.5mm", "숫자만 입력 가능합니다."},
  };
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    ModalAnswerer answerer;
    enter_value(c.typed);
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("입력 오류"));
    EXPECT_EQ(answerer.seen()[0].text, c.text);
    // The rejected text stays exactly as typed, spaces included, so the operator can correct it.
    EXPECT_EQ(in_layout<QLineEdit>("inp_val1")->text(), c.typed);
    EXPECT_EQ(saved_count(kPlain), 0);
  }
  // Checked after all the cases: a rejected entry reports through its box and leaves the alert
  // line untouched.
  EXPECT_TRUE(alert().isEmpty());
}

TEST_F(N1ManualTest, SaveGeneratesLotClearsAndFocusesValueKeepsOtherFields) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  auto* lot = in_layout<QLineEdit>("inp_lot");
  auto* memo = in_layout<QLineEdit>("inp_memo");
  auto* value = in_layout<QLineEdit>("inp_val1");
  EXPECT_EQ(in_window<QTableWidget>("hist_table")->rowCount(), 0);
  memo->setText(QStringLiteral("  첫 측정  "));
  // Focus starts on another field, so finding it on the value field later proves that the save
  // moved it.
  lot->setFocus();
  value->setText(QStringLiteral("5"));
  in_layout<QPushButton>("btn_save_n1")->click();  // the button saves like Enter
  settle();

  // A generated number is the group, the day and a two-digit counter that starts at 01.
  const QString generated =
      QStringLiteral("DT-%1-01").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
  // The table holds a single row at this point, so the query needs no condition.
  EXPECT_EQ(text_of(QStringLiteral("SELECT LOT_NO FROM %1").arg(db_manager::tables().group)), generated);
  EXPECT_EQ(text_of(QStringLiteral("SELECT MEMO FROM %1").arg(db_manager::tables().group)),
            QStringLiteral("첫 측정"));
  // The generated number goes to the database and the history but is not written back into the
  // field. The memo is stored trimmed, while its field keeps the typed spaces.
  EXPECT_TRUE(lot->text().isEmpty());
  EXPECT_EQ(memo->text(), QStringLiteral("  첫 측정  "));
  EXPECT_TRUE(value->text().isEmpty());
  EXPECT_TRUE(value->hasFocus());
  ASSERT_EQ(history()->rowCount(), 1);
  EXPECT_EQ(history()->item(0, 0)->text(), generated);
  EXPECT_EQ(history()->item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_EQ(history()->item(0, 2)->textAlignment(), int(Qt::AlignCenter));

  // The second value: the generated number counts on; a typed one is used.
  enter_value(QStringLiteral("6"));
  lot->setText(QStringLiteral(" L-7 "));
  enter_value(QStringLiteral("7"));
  // The inner query sorts by GROUP_ID so that the numbers are joined in the order of saving.
  // chopped(2) removes the "01" of the first number, and "02" takes its place for the second save.
  EXPECT_EQ(text_of(QStringLiteral("SELECT GROUP_CONCAT(LOT_NO, '|') FROM (SELECT LOT_NO FROM %1 "
                                   "ORDER BY GROUP_ID)")
                        .arg(db_manager::tables().group)),
            generated + "|" + generated.chopped(2) + "02|L-7");
  // Unlike a generated number, a typed one stays in the field for the next value.
  EXPECT_EQ(lot->text(), QStringLiteral(" L-7 "));
  ASSERT_EQ(history()->rowCount(), 3);
  EXPECT_EQ(history()->item(0, 0)->text(), QStringLiteral("L-7"));
}

TEST_F(N1ManualTest, WeightReferenceNeedsProductNumberThenRegistersAndShowsDifference) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("QUALITY"), kReference);
  ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N1Manual);
  EXPECT_EQ(in_layout<QLabel>("lbl_layout_title")->text(),
            QStringLiteral("MANUAL 입력  [n=1]  ⚖ 5공정 Self-Referencing  —  무게"));
  EXPECT_EQ(in_layout<QLabel>("lbl_ref_info")->text(),
            QStringLiteral("⚖ 품번별 초도 기준 무게(REF_VAL) 자동 등록 / 이후 ΔW 저장"));
  auto* prod = in_layout<QLineEdit>("inp_prod");
  auto* lot = in_layout<QLineEdit>("inp_lot");
  auto* value = in_layout<QLineEdit>("inp_val1");
  auto* note = in_layout<QLabel>("lbl_reference");

  {
    // The inner scope ends this answerer before the steps below create their own.
    ModalAnswerer answerer;
    // A product number of spaces counts as missing. The failure comes as a critical box, the value
    // stays in its field and no row is written.
    prod->setText(QStringLiteral("   "));
    enter_value(QStringLiteral("12.5"));
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("저장 실패"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("제품품번(PROD)을 입력하세요."));
    EXPECT_EQ(value->text(), QStringLiteral("12.5"));
    EXPECT_EQ(saved_count(kReference), 0);
  }

  struct Step {
    QString typed;
    QString alert;
    QString note;
    QString note_background;
  };
  // The first value becomes the reference and is saved as a difference of 0. Later values are
  // compared with that first one, not with the one before: 12.25 - 12.5 = -0.25, then 13 - 12.5 =
  // +0.5, where the previous value would have given +0.75.
  const Step steps[] = {
      {"12.5", "✅ 정상 저장  REP_VAL = 0.0", "⚖ PROD 'P-100' 초도 등록 완료 (REF_VAL = 12.5000)",
       "#ff8f00"},
      {"12.25", "✅ 정상 저장  REP_VAL = -0.25", "⚖ ΔW = -0.2500  (REF = 12.5000)", "#e3f2fd"},
      {"13", "✅ 정상 저장  REP_VAL = 0.5", "⚖ ΔW = +0.5000  (REF = 12.5000)", "#e3f2fd"},
  };
  prod->setText(QStringLiteral(" P-100 "));
  lot->setText(QStringLiteral("LOT-A"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed.toStdString());
    ModalAnswerer answerer;
    enter_value(s.typed);
    EXPECT_TRUE(answerer.seen().isEmpty());
    EXPECT_EQ(alert(), s.alert);
    EXPECT_EQ(note->text(), s.note);
    EXPECT_EQ(background_of(note), s.note_background);
    EXPECT_TRUE(value->text().isEmpty());
    EXPECT_EQ(prod->text(), QStringLiteral(" P-100 "));
    EXPECT_EQ(lot->text(), QStringLiteral("LOT-A"));
  }
  // Only the three steps count; the attempt without a product number added nothing.
  EXPECT_EQ(saved_count(kReference), 3);
  EXPECT_EQ(text_of(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PROD = 'P-100' AND LOT_NO = 'LOT-A'")
                        .arg(db_manager::tables().group)),
            QStringLiteral("3"));
}

TEST_F(N1ManualTest, AllGroupCharacteristicIsStoredForEveryGroupThatHasIt) {
  open();
  choose_char(QStringLiteral("AIO"), QStringLiteral("PROCESS"), kJitterAio);
  ModalAnswerer answerer;
  enter_value(QStringLiteral("60"));  // over the USL of 50
  EXPECT_EQ(saved_count(kJitterDt), 1);
  EXPECT_EQ(saved_count(kJitterAio), 1);
  // Sorting by group name makes the result independent of which group's row was written first.
  EXPECT_EQ(text_of(QStringLiteral("SELECT GROUP_CONCAT(PRD_GRP_1, ',') FROM (SELECT PRD_GRP_1 FROM %1 "
                                   "ORDER BY PRD_GRP_1)")
                        .arg(db_manager::tables().group)),
            QStringLiteral("AIO,DT"));
  EXPECT_EQ(alert(), QStringLiteral("⚠ 규격 이탈!  REP_VAL=60.0  USL(50.0) 초과"));
  // Two rows are stored, but the operator gets one box, and the history lists only the row of the
  // characteristic on screen.
  EXPECT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(history()->rowCount(), 1);
}

TEST_F(N1ManualTest, HistoryShowsItsHeadersWithoutRows) {
  struct Case {
    int char_id;
    QStringList headers;
  };
  // The unit stands in brackets after REP_VAL, and a missing unit leaves them empty. A sample size
  // of 5 puts VAL1 to VAL5 before REP_VAL, which makes 9 columns instead of 4.
  const Case cases[] = {
      {kPlain, {"LOT_NO", "측정시각", "REP_VAL (mm)", "판정"}},
      {kNoUnit, {"LOT_NO", "측정시각", "REP_VAL ()", "판정"}},
      {kFive,
       {"LOT_NO", "측정시각", "VAL1", "VAL2", "VAL3", "VAL4", "VAL5", "REP_VAL (mm)", "판정"}},
  };
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.char_id);
    choose(in_window<QComboBox>("cmb_char"), c.char_id);
    EXPECT_EQ(headers(), c.headers);
    EXPECT_EQ(history()->rowCount(), 0);
  }
}

}  // namespace
