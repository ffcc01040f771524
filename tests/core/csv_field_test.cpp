// CSV cells: text cells that a spreadsheet would run as a formula are
// written with a ' in front, numbers as they are, and a cell read back
// loses exactly the ' that was put there.
#include "base/csv_field.h"
#include "support/formula_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvField, TextThatStartsAFormulaIsWrittenAsText) {
  struct Case {
    QString text;
    QString written;
  };
  const Case cases[] = {
      {QStringLiteral("=1+1"), QStringLiteral("'=1+1")},
      {QStringLiteral("+1+1"), QStringLiteral("'+1+1")},
      {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
      {QStringLiteral("@SUM(1)"), QStringLiteral("'@SUM(1)")},
      {QStringLiteral("\tA"), QStringLiteral("'\tA")},
      {QStringLiteral("\rA"), QStringLiteral("\"'\rA\"")},  // quoted for its line break
      {QStringLiteral("=A1,B1"), QStringLiteral("\"'=A1,B1\"")},
      {QStringLiteral("=\"x\""), QStringLiteral("\"'=\"\"x\"\"\"")},
      {QStringLiteral("'=1"), QStringLiteral("''=1")},  // its own ' survives a read back
      {QStringLiteral("LOT-01"), QStringLiteral("LOT-01")},
      {QStringLiteral("'quoted"), QStringLiteral("'quoted")},
      {QStringLiteral("공구 마모"), QStringLiteral("공구 마모")},
      {QString(), QString()},
      {QStringLiteral("a=b"), QStringLiteral("a=b")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv::text(c.text), c.written) << c.text.toStdString();
  }
  // Numbers keep their sign.
  EXPECT_EQ(csv::field(QStringLiteral("-2.5")), QStringLiteral("-2.5"));
}

TEST(CsvField, ACellReadBackIsTheTextThatWasWritten) {
  QStringList texts = formula_texts::all();
  texts << QStringLiteral("'=1") << QStringLiteral("''+2") << QStringLiteral("'plain") << QStringLiteral("plain")
        << QString();
  for (const QString& t : texts) {
    const QList<QStringList> rows = formula_texts::records(csv::text(t) + QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), 1) << t.toStdString();
    ASSERT_EQ(rows[0].size(), 1) << t.toStdString();
    EXPECT_EQ(csv::unprefixed(rows[0][0]), t) << t.toStdString();
  }
  // A ' someone typed before plain text is theirs.
  EXPECT_EQ(csv::unprefixed(QStringLiteral("'abc")), QStringLiteral("'abc"));
}

}  // namespace
