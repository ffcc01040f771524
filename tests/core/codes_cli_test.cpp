// spc-db codes import|export: the lists of causes and actions from and to
// CSV files, on a SQLite file; a file with one bad row changes nothing.
#include "support/formula_texts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The exit codes seen below are 0 for success, 1 for a file that is refused and 2 for a wrong
// command line.
struct Outcome {
  int code;
  QString out;
  QString err;
};

// Gives each test a folder and a new database of its own. Googletest builds a fresh fixture object
// per test, so both code lists start empty and no test depends on another.
class CodesCli : public ::testing::Test {
 protected:
  // ini_ has to be set before db() is called, as every command passes it. A fatal failure here
  // keeps the test body from running.
  void SetUp() override {
    ini_ = dir_.filePath(QStringLiteral("config.ini"));
    write(QStringLiteral("config.ini"), "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
    ASSERT_EQ(db({QStringLiteral("create")}).code, 0);
  }

  // Puts --config in front of the arguments and waits for the end of the run, so the files and the
  // database are complete when it returns.
  Outcome db(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(SPC_DB_BIN), QStringList{QStringLiteral("--config"), ini_} + args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }
  // Takes a bare file name and resolves it in the test's folder, where write() and read() look as
  // well.
  Outcome codes(const char* direction, const char* kind, const QString& file) {
    return db({QStringLiteral("codes"), QLatin1String(direction), QStringLiteral("--kind"), QLatin1String(kind),
               dir_.filePath(file)});
  }
  void write(const QString& name, const QByteArray& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Returns the raw bytes, without text mode, so comparisons also cover the line ends and a byte
  // order mark.
  QByteArray read(const QString& name) {
    QFile f(dir_.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  QTemporaryDir dir_;
  QString ini_;
};

TEST_F(CodesCli, ImportsAFileAndWritesItBack) {
  // The literal is split after the byte order mark because 'c' is a hex digit and would become
  // part of the escape. The rows cover a plain text, a comma inside quotes, and doubled quotes
  // with an empty active field.
  write(QStringLiteral("causes.csv"), "\xEF\xBB\xBF" "code,text,active,prd_grp_1\r\n"
                                      "C01,공구 마모,Y,\r\n"
                                      "C02,\"지그, 고정 불량\",N,DT\r\n"
                                      "C03,\"측정 \"\"오류\"\"\",,\r\n");
  const Outcome in = codes("import", "cause", QStringLiteral("causes.csv"));
  ASSERT_EQ(in.code, 0) << in.err.toStdString();
  EXPECT_TRUE(in.out.contains(QStringLiteral("3개 추가, 0개 갱신"))) << in.out.toStdString();
  ASSERT_EQ(codes("export", "cause", QStringLiteral("out.csv")).code, 0);
  // The export has no byte order mark, ends rows in CRLF and quotes only where needed. C03 comes
  // back with Y, the value an empty active field stands for.
  EXPECT_EQ(read(QStringLiteral("out.csv")), QByteArray("code,text,active,prd_grp_1\r\n"
                                                        "C01,공구 마모,Y,\r\n"
                                                        "C02,\"지그, 고정 불량\",N,DT\r\n"
                                                        "C03,\"측정 \"\"오류\"\"\",Y,\r\n"));
  // Without a byte order mark, and updating what is there.
  write(QStringLiteral("again.csv"), "code,text,active,prd_grp_1\nC01,공구 마모 (교체 주기),N,\n");
  // C01 is found by its code, so the row counts as an update although its text and active flag
  // differ.
  const Outcome again = codes("import", "cause", QStringLiteral("again.csv"));
  EXPECT_TRUE(again.out.contains(QStringLiteral("0개 추가, 1개 갱신"))) << again.out.toStdString();
  ASSERT_EQ(codes("export", "action", QStringLiteral("actions.csv")).code, 0);
  EXPECT_EQ(read(QStringLiteral("actions.csv")), QByteArray("code,text,active,prd_grp_1\r\n")) << "a list of its own";
}

// Texts that a spreadsheet would run are exported as text, and an exported
// file imported again stores them as they were.
TEST_F(CodesCli, FormulaLikeTextsGoOutAsTextAndComeBackAsTheyWere) {
  // Takes the string by value because replace() changes it in place. Doubling inner quotes keeps a
  // text with commas or quotes in one field.
  const auto quoted = [](QString s) { return QLatin1Char('"') + s.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); };
  // The import trims a field, so a leading TAB or CR never reaches the list.
  QStringList texts;
  for (const QString& t : formula_texts::all()) {
    if (!t.startsWith(QLatin1Char('\t')) && !t.startsWith(QLatin1Char('\r'))) {
      texts << t;
    }
  }
  QString file = QStringLiteral("code,text,active,prd_grp_1\n");
  // The first row also gets a formula-like code and the second a formula-like product group; row 2
  // has the plain code C2 and no group. That way all three free columns are tried in one file.
  for (int i = 0; i < texts.size(); ++i) {
    file += QStringLiteral("%1,%2,Y,%3\n").arg(i == 0 ? QStringLiteral("-C0") : QStringLiteral("C%1").arg(i),
                                               quoted(texts[i]), i == 1 ? QStringLiteral("@DT") : QString());
  }
  write(QStringLiteral("in.csv"), file.toUtf8());
  ASSERT_EQ(codes("import", "cause", QStringLiteral("in.csv")).code, 0);
  ASSERT_EQ(codes("export", "cause", QStringLiteral("out.csv")).code, 0);
  const QByteArray exported = read(QStringLiteral("out.csv"));
  const QList<QStringList> rows = formula_texts::records(QString::fromUtf8(exported));
  ASSERT_EQ(rows.size(), texts.size() + 1) << exported.toStdString();
  QStringList shown;
  for (const QStringList& row : rows.mid(1)) {
    ASSERT_EQ(row.size(), 4);
    shown << row[1];
  }
  // Looks each text up in the collected column instead of comparing by position, so the order of
  // the exported rows does not matter.
  for (const QString& t : texts) {
    EXPECT_TRUE(shown.contains(QLatin1Char('\'') + t)) << "shown as text: " << t.toStdString();
  }
  EXPECT_TRUE(exported.contains("'-C0,")) << "a code as well";
  EXPECT_TRUE(exported.contains(",Y,'@DT\r\n")) << "and a product group";

  // Imported again: every entry found as it was (updated, none added), and
  // the list written out the same.
  const Outcome again = codes("import", "cause", QStringLiteral("out.csv"));
  ASSERT_EQ(again.code, 0) << again.err.toStdString();
  // None added is the telling part: had the apostrophe been kept, '-C0 would be a new code beside
  // -C0.
  EXPECT_TRUE(again.out.contains(QStringLiteral("0개 추가, %1개 갱신").arg(texts.size()))) << again.out.toStdString();
  ASSERT_EQ(codes("export", "cause", QStringLiteral("out2.csv")).code, 0);
  // Byte for byte the same, so repeated round trips do not pile up apostrophes.
  EXPECT_EQ(read(QStringLiteral("out2.csv")), exported);
}

TEST_F(CodesCli, AFileWithOneBadRowChangesNothing) {
  // The body goes below a valid header, and message is a part of the error expected for it.
  struct Case {
    const char* what;
    QByteArray body;
    const char* message;
  };
  const Case cases[] = {
      {"a missing text", "C01,공구 마모,Y,\nC02,,Y,\n", "3행: 'text'"},
      {"a field too many", "C01,공구 마모,Y,,x\n", "2행: 항목이 4개여야"},
      {"active not Y or N", "C01,공구 마모,yes,\n", "2행: active 값은 Y 또는 N"},
      {"a code twice", "C01,a,Y,\nC01,b,Y,\n", "3행: 코드가 두 번"},
      {"a code too long", "C0123456789012345678901,a,Y,\n", "2행: 'code'"},
      {"an open quote", "C01,\"공구,Y,\n", "따옴표"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(QStringLiteral("bad.csv"), "code,text,active,prd_grp_1\n" + c.body);
    const Outcome r = codes("import", "cause", QStringLiteral("bad.csv"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("아무것도 저장하지 않았습니다.")));
  }
  write(QStringLiteral("header.csv"), "코드,내용\nC01,a\n");
  EXPECT_TRUE(codes("import", "cause", QStringLiteral("header.csv")).err.contains(QStringLiteral("1행: 머리글")));
  // Checked once after all the refused imports: a single row left by any of them would appear
  // below the header.
  ASSERT_EQ(codes("export", "cause", QStringLiteral("out.csv")).code, 0);
  EXPECT_EQ(read(QStringLiteral("out.csv")), QByteArray("code,text,active,prd_grp_1\r\n")) << "nothing was stored";
  // An unknown kind is a command line error and gives 2, unlike the 1 of a refused file.
  EXPECT_EQ(db({QStringLiteral("codes"), QStringLiteral("import"), QStringLiteral("--kind"), QStringLiteral("reason"),
                dir_.filePath(QStringLiteral("bad.csv"))})
                .code,
            2);
}

}  // namespace
