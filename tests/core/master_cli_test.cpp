// spc-db chars export|import and limits set|list|end, run as processes on a
// SQLite file: every refusal names its row and writes nothing, each changed
// field leaves one trace, an unchanged file records nothing; a limit set as
// spc-client --chart-data then shows it.
#include "configuration/app_config.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Results are read from out and refusal messages from err, both decoded as UTF-8.
struct Outcome {
  int code;
  QString out;
  QString err;
};

// The twelve columns an import needs. INTERVAL_MIN is an optional thirteenth: files with and
// without it are imported, and an export includes it.
const QByteArray kHeader =
    "CHAR_ID,PRD_GRP_1,CHAR_TYPE,CHAR_NAME,SAMPLE_SIZE,COLLECT_TYPE,USL,LSL,TARGET_VAL,UNIT,USE_WEIGHT_REFERENCE,IS_ACTIVE";

// Every test starts from a new database in its own temporary folder, seeded through the command
// line with characteristics 101 and 102.
class MasterCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first db() call, which passes this path as --config.
    ini_ = dir_.filePath(QStringLiteral("config.ini"));
    write(QStringLiteral("config.ini"), "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
    ASSERT_EQ(db({QStringLiteral("create")}).code, 0);
    // Written the way spreadsheets save CSV: a UTF-8 byte order mark, CRLF line ends and quotes
    // around the name that holds a comma. Row 102 leaves USL and TARGET_VAL empty, which the trace
    // count in the first test depends on.
    write(QStringLiteral("seed.csv"), "\xEF\xBB\xBF" + kHeader + "\r\n"
                                      "101,DT,PROCESS,체결 토크,5,AUTO,12,8,10,Nm,N,Y\r\n"
                                      "102,DT,QUALITY,\"무게, 완제품\",1,MANUAL,,4,,g,N,Y\r\n");
    const Outcome seeded = import(QStringLiteral("seed.csv"), QStringLiteral("최초 등록"));
    ASSERT_EQ(seeded.code, 0) << seeded.err.toStdString();
  }

  Outcome run(const QString& bin, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value set on the developer's machine could otherwise influence which configuration the
    // programs read.
    env.remove(QStringLiteral("SPC_CONFIG_DIR"));
    p.setProcessEnvironment(env);
    p.start(bin, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }
  Outcome db(const QStringList& args) {
    return run(QStringLiteral(SPC_DB_BIN), QStringList{QStringLiteral("--config"), ini_} + args);
  }
  // The user is fixed to qe01, the name that the audit checks look for. An empty reason is still
  // passed as an argument of its own, so it reaches the program as an empty value and not as an
  // absent option.
  Outcome import(const QString& file, const QString& reason) {
    return db({QStringLiteral("chars"), QStringLiteral("import"), QStringLiteral("--by"), QStringLiteral("qe01"),
               QStringLiteral("--reason"), reason, dir_.filePath(file)});
  }
  // Tests call this more than once with the same path, so the export has to replace the earlier
  // file.
  QByteArray exported() {
    const QString path = dir_.filePath(QStringLiteral("export.csv"));
    EXPECT_EQ(db({QStringLiteral("chars"), QStringLiteral("export"), path}).code, 0);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  // One entry for each trace, oldest first. Callers depend on that order when they skip the
  // earlier traces with mid() or look at the last entries.
  QStringList audit_lines() {
    const Outcome a = db({QStringLiteral("audit"), QStringLiteral("--format"), QStringLiteral("csv")});
    EXPECT_EQ(a.code, 0) << a.err.toStdString();
    QStringList lines = a.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    lines.removeFirst();  // the header
    return lines;
  }
  // The file is closed when f goes out of scope, so its content is on disk before a process is
  // started to read it. A failed ASSERT here leaves this helper but not the calling test.
  void write(const QString& name, const QByteArray& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QJsonArray listed(const char* char_id) {
    const Outcome l = db({QStringLiteral("limits"), QStringLiteral("list"), QStringLiteral("--char"), QLatin1String(char_id)});
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    return QJsonDocument::fromJson(l.out.toUtf8()).array();
  }

  QTemporaryDir dir_;
  QString ini_;
};

TEST_F(MasterCli, ExportsTheMasterAndAnUnchangedFileRecordsNothing) {
  const QByteArray file = exported();
  // Compared byte for byte: no byte order mark, CRLF line ends, quotes just where a comma needs
  // them, and the unset INTERVAL_MIN as an empty last cell.
  EXPECT_EQ(file, kHeader + ",INTERVAL_MIN\r\n"
                            "101,DT,PROCESS,체결 토크,5,AUTO,12,8,10,Nm,N,Y,\r\n"
                            "102,DT,QUALITY,\"무게, 완제품\",1,MANUAL,,4,,g,N,Y,\r\n");
  const int traces = static_cast<int>(audit_lines().size());
  // CHAR_ID identifies the row and is not traced. Row 101 gives the other 11 fields and row 102
  // gives 9, with USL and TARGET_VAL empty, which makes 20.
  EXPECT_EQ(traces, 20) << "the seed's two rows, each given field traced";
  // The export goes back in unmodified, so what export writes must be read by import as the same
  // values, empty cells included.
  write(QStringLiteral("same.csv"), file);
  const Outcome again = import(QStringLiteral("same.csv"), QStringLiteral("변경 없음"));
  ASSERT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains(QStringLiteral("0개 추가, 0개 갱신, 2개 그대로 (변경 기록 0건)"))) << again.out.toStdString();
  EXPECT_EQ(audit_lines().size(), traces);
}

TEST_F(MasterCli, EachChangedFieldLeavesOneTraceAndAMissingRowStaysAsItIs) {
  // The seed has left traces already; this offset separates them from those of the update.
  const int before = static_cast<int>(audit_lines().size());
  // Three cells differ from the seed: USL 12 to 12.5, IS_ACTIVE Y to N, and INTERVAL_MIN from
  // empty to 15. Row 102 is left out, and plain LF line ends are used, which import accepts too.
  write(QStringLiteral("change.csv"), kHeader + ",INTERVAL_MIN\n"
                                                "101,DT,PROCESS,체결 토크,5,AUTO,12.5,8,10,Nm,N,N,15\n");
  const Outcome r = import(QStringLiteral("change.csv"), QStringLiteral("규격 개정"));
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("0개 추가, 1개 갱신, 0개 그대로 (변경 기록 3건)"))) << r.out.toStdString();
  const QStringList lines = audit_lines().mid(before);
  ASSERT_EQ(lines.size(), 3);
  // In column order, as the traces are written. An empty old value is shown as (없음), and a whole
  // number has no decimals.
  const QStringList expected = {QStringLiteral("USL: 12 → 12.5 사유: 규격 개정"), QStringLiteral("IS_ACTIVE: Y → N 사유: 규격 개정"),
                                QStringLiteral("INTERVAL_MIN: (없음) → 15 사유: 규격 개정")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(lines[i].contains(QStringLiteral(",CHAR,qe01,CHAR_UPDATE,101,") + expected[i])) << lines[i].toStdString();
  }
  EXPECT_TRUE(exported().contains("\r\n102,DT,QUALITY,\"무게, 완제품\",1,MANUAL,,4,,g,N,Y,\r\n")) << "not in the file: left alone";
  // The text listing says the same.
  const Outcome text = db({QStringLiteral("audit")});
  EXPECT_TRUE(text.out.contains(QStringLiteral("특성 CHAR_UPDATE CHAR_ID 101  USL: 12 → 12.5 사유: 규격 개정"))) << text.out.toStdString();
}

TEST_F(MasterCli, ARefusedFileNamesItsFirstBadRowAndWritesNothing) {
  const QByteArray good = "103,DT,PROCESS,새 특성,1,AUTO,5,1,3,mm,N,Y\n";
  struct Case {
    const char* rule;
    QByteArray row;
    QString message;
  };
  // Each row breaks one rule. 11 is the first size above the range, a name of a single space
  // counts as empty, 3mm is refused whole and not read as 3, a lower-case y is no flag, and the
  // repeated id clashes with the good row of the same file, not with the master.
  const Case cases[] = {
      {"char type", "104,DT,PART,이름,1,AUTO,5,1,3,mm,N,Y", QStringLiteral("3행: CHAR_TYPE은 PROCESS 또는 QUALITY여야 합니다: 'PART'")},
      {"sample size", "104,DT,PROCESS,이름,11,AUTO,5,1,3,mm,N,Y", QStringLiteral("3행: SAMPLE_SIZE는 1에서 10 사이여야 합니다: 11")},
      {"USL below LSL", "104,DT,PROCESS,이름,1,AUTO,5,9,3,mm,N,Y", QStringLiteral("3행: USL(5)이 LSL(9)보다 작습니다.")},
      {"not a number", "104,DT,PROCESS,이름,1,AUTO,5,1,3mm,mm,N,Y", QStringLiteral("3행: TARGET_VAL 값이 숫자가 아닙니다: '3mm'")},
      {"empty name", "104,DT,PROCESS, ,1,AUTO,5,1,3,mm,N,Y", QStringLiteral("3행: CHAR_NAME이 비어 있습니다.")},
      {"id twice", "103,DT,PROCESS,이름,1,AUTO,5,1,3,mm,N,Y", QStringLiteral("3행: CHAR_ID 103이(가) 두 번 나옵니다.")},
      {"flag", "104,DT,PROCESS,이름,1,AUTO,5,1,3,mm,N,y", QStringLiteral("3행: IS_ACTIVE는 Y 또는 N이어야 합니다: 'y'")},
  };
  // Taken before the first refusal and compared after the last, so one comparison covers every
  // refused import in this test.
  const QByteArray master = exported();
  const int traces = static_cast<int>(audit_lines().size());
  for (const Case& c : cases) {
    write(QStringLiteral("bad.csv"), kHeader + "\n" + good + c.row + "\n");
    const Outcome r = import(QStringLiteral("bad.csv"), QStringLiteral("추가"));
    EXPECT_EQ(r.code, 1) << c.rule;
    EXPECT_TRUE(r.err.contains(c.message)) << c.rule << ": " << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("아무것도 저장하지 않았습니다."))) << c.rule;
  }
  // The header counts as row 1, and one that lacks required columns is refused there.
  write(QStringLiteral("header.csv"), "CHAR_ID,PRD_GRP_1\n" + good);
  EXPECT_TRUE(import(QStringLiteral("header.csv"), QStringLiteral("추가")).err.contains(QStringLiteral("1행: 머리글은")));
  write(QStringLiteral("ok.csv"), kHeader + "\n" + good);
  // The file itself is valid, so the empty reason is what stops the import.
  EXPECT_EQ(import(QStringLiteral("ok.csv"), QString()).code, 1) << "no reason";
  EXPECT_EQ(exported(), master) << "the good row before each bad one was not written either";
  EXPECT_EQ(audit_lines().size(), traces);
}

TEST_F(MasterCli, LimitsSetListAndEndAndTheChartShowsThem) {
  // Refusals store nothing.
  struct Refusal {
    const char* what;
    QStringList args;
    QString message;
  };
  // 999 is not in the master. 102 is, but has no samples yet, so a baseline of five cannot be
  // formed. The last row has the same shortage and still reports the reason, so the options are
  // checked before the samples.
  const Refusal refusals[] = {
      {"unknown characteristic",
       {QStringLiteral("--char"), QStringLiteral("999"), QStringLiteral("--last"), QStringLiteral("5"),
        QStringLiteral("--reason"), QStringLiteral("기준"), QStringLiteral("--by"), QStringLiteral("qe01")},
       QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID 999")},
      {"too few samples",
       {QStringLiteral("--char"), QStringLiteral("102"), QStringLiteral("--last"), QStringLiteral("5"),
        QStringLiteral("--reason"), QStringLiteral("기준"), QStringLiteral("--by"), QStringLiteral("qe01")},
       QStringLiteral("기준 샘플이 부족합니다")},
      {"no reason",
       {QStringLiteral("--char"), QStringLiteral("102"), QStringLiteral("--last"), QStringLiteral("5"),
        QStringLiteral("--by"), QStringLiteral("qe01")},
       QStringLiteral("사유(--reason)")},
  };
  for (const Refusal& r : refusals) {
    const Outcome o = db(QStringList{QStringLiteral("limits"), QStringLiteral("set")} + r.args);
    EXPECT_EQ(o.code, 1) << r.what;
    EXPECT_TRUE(o.err.contains(r.message)) << r.what << ": " << o.err.toStdString();
  }
  EXPECT_TRUE(listed("102").isEmpty());

  // Six samples through the services of this process on the same file.
  db_manager::init(app_config::load(ini_));
  // Needs the init() above, which supplies the configuration read here. The samples go into the
  // file that the spc-db and spc-client processes open.
  const std::unique_ptr<DataStore> store = route::direct_store(db_manager::config());
  for (double v : {5.0, 5.2, 5.0, 5.2, 5.0, 5.2}) {
    store->save_measurement(102, QStringLiteral("DT"), QStringLiteral("op01"), {v});
  }
  const Outcome set = db({QStringLiteral("limits"), QStringLiteral("set"), QStringLiteral("--char"), QStringLiteral("102"),
                          QStringLiteral("--last"), QStringLiteral("5"), QStringLiteral("--reason"),
                          QStringLiteral("초기 기준"), QStringLiteral("--by"), QStringLiteral("qe01")});
  ASSERT_EQ(set.code, 0) << set.err.toStdString();
  const QJsonArray sets = listed("102");
  ASSERT_EQ(sets.size(), 1);
  const QJsonObject s = sets[0].toObject();
  // Checks that the keys are present, since some of them, such as ended_at, hold null while the
  // set is in force.
  for (const char* key : {"set_id", "char_id", "chart", "center", "sigma_within", "r_center", "effective_from",
                          "ended_at", "end_reason", "baseline", "reason", "by"}) {
    EXPECT_TRUE(s.contains(QLatin1String(key))) << key;
  }
  // Characteristic 102 has a sample size of 1, so its chart is one of individual values and moving
  // ranges.
  EXPECT_EQ(s[QStringLiteral("chart")].toString(), QStringLiteral("I-MR"));
  // The last five are 5.2, 5.0, 5.2, 5.0 and 5.2, whose sum of 25.6 gives 5.12. All six would give
  // 5.1, so the value shows that --last was obeyed.
  EXPECT_NEAR(s[QStringLiteral("center")].toDouble(), 5.12, 1e-9) << "the last five";
  // Neighbouring samples differ by 0.2 each time, so the mean moving range is 0.2 as well.
  EXPECT_NEAR(s[QStringLiteral("r_center")].toDouble(), 0.2, 1e-9);
  EXPECT_TRUE(s[QStringLiteral("ended_at")].isNull());
  const QJsonObject b = s[QStringLiteral("baseline")].toObject();
  EXPECT_EQ(b[QStringLiteral("subgroups")].toInt(), 5);
  EXPECT_EQ(b[QStringLiteral("excluded")].toInt(), 0);
  // The time cannot be known in advance, so its length is checked: 19 characters, as in yyyy-MM-dd
  // HH:mm:ss.
  EXPECT_EQ(b[QStringLiteral("from")].toString().size(), 19);
  EXPECT_EQ(s[QStringLiteral("reason")].toString(), QStringLiteral("초기 기준"));
  EXPECT_EQ(s[QStringLiteral("by")].toString(), QStringLiteral("qe01"));

  // Starts the client anew on each call, so what it reports comes from the stored data and not
  // from an earlier run.
  const auto chart_limits = [&] {
    const Outcome c = run(QStringLiteral(SPC_CLIENT_BIN), {QStringLiteral("--config-dir"), dir_.path(),
                                                          QStringLiteral("--chart-data"), QStringLiteral("102")});
    EXPECT_EQ(c.code, 0) << c.err.toStdString();
    return QJsonDocument::fromJson(c.out.toUtf8()).object()[QStringLiteral("limits")].toObject();
  };
  const QJsonObject fixed = chart_limits();
  EXPECT_EQ(fixed[QStringLiteral("kind")].toString(), QStringLiteral("fixed"));
  // Ties the chart to the very set that was listed, not just to some fixed limits.
  EXPECT_EQ(fixed[QStringLiteral("set_id")], s[QStringLiteral("set_id")]);

  const Outcome end = db({QStringLiteral("limits"), QStringLiteral("end"), QStringLiteral("--char"), QStringLiteral("102"),
                          QStringLiteral("--reason"), QStringLiteral("공정 변경"), QStringLiteral("--by"), QStringLiteral("qe01")});
  ASSERT_EQ(end.code, 0) << end.err.toStdString();
  // Ending a set keeps it in the list, with the time and the reason filled in.
  const QJsonObject ended = listed("102")[0].toObject();
  EXPECT_EQ(ended[QStringLiteral("ended_at")].toString().size(), 19);
  EXPECT_EQ(ended[QStringLiteral("end_reason")].toString(), QStringLiteral("공정 변경"));
  // The whole object is compared, so no set_id or other value of the ended set may remain.
  EXPECT_EQ(chart_limits(), (QJsonObject{{QStringLiteral("kind"), QStringLiteral("moving")}}));
  // Both are traced beside the master's changes.
  const QStringList lines = audit_lines();
  // Guards the index of the second to last line. Setting comes before ending because the traces
  // run from oldest to newest.
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral(",CHAR,qe01,LIMIT_SET,102,"))) << lines[lines.size() - 2].toStdString();
  EXPECT_TRUE(lines.last().contains(QStringLiteral(",CHAR,qe01,LIMIT_END,102,"))) << lines.last().toStdString();
  EXPECT_TRUE(lines.last().contains(QStringLiteral("사유: 공정 변경")));
}

}  // namespace
