// The Gage R&R report of a stored study: the engineer's `study report` and
// `study export` commands and the administrator's grr_get_report action,
// on the reference study of the measurement-system manual (AIAG MSA, 4th
// edition: 3 appraisers × 10 parts × 3 trials) registered through the
// study rules.
#include "relay_fixture.h"

#include "relay/grr_store.h"
#include "relay/study_cli.h"
#include "support/reference_study.h"

#include "store/db_connection.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

using reference_study::VALUES;  // values[appraiser][trial][part]
// The index here is also the first index of VALUES and of the names in SetUp, so reordering this
// array alone would register one appraiser's readings under another's id.
const char* const IDS[] = {"A", "B", "C"};

// Sets up one study with three operators and no measurements in the test tables. Each test then
// calls register_values() with the number of cells it wants left empty, and reads the study back
// through cli(), which names it by code, or through call() and report(), which name it by id.
class RelayReport : public RelayInProcess {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the lines below already read db_.
    RelayInProcess::SetUp();
    // The flag true picks the test tables. That is why the commands below pass --test, and why a
    // look-up without it must fail.
    t_ = grr_store::tables(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    grr_store::Study s;
    s.study_code = QStringLiteral("GRR-MSA4");
    s.study_name = QStringLiteral("MSA 예제");
    s.unit = QStringLiteral("mm");
    s.num_operators = 3;
    s.num_parts = 10;
    s.num_trials = 3;
    // With the lower limit of -2.5 this gives a tolerance of 4.0 - (-2.5) = 6.5, the figure the
    // JSON report is checked for.
    s.usl = 4.0;
    s.lsl = -2.5;
    // The id is assigned while the study is stored, so it is kept for the registrations and for
    // the action's study_id field.
    study_id_ = grr_store::create_study(c, t_, s);
    const char* const names[] = {"김가", "이나", "박다"};
    for (int o = 0; o < 3; ++o) {
      grr_store::add_operator(c, t_, s.study_code, QLatin1String(IDS[o]), QString::fromUtf8(names[o]));
    }
  }

  // Registers every value but the last `leave_out` ones (by the
  // administrator's proxy, which skips the PIN's deliberate slowness), then
  // marks all but appraiser B's parts 1 and 2 as the operators' own.
  void register_values(int leave_out = 0) {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // 90 is 3 trials × 10 parts × 3 operators. The countdown leaves gaps at the end of the loop
    // order: leave_out = 1 omits C's part 10 in trial 3, and leave_out = 4 omits C's part 9 and
    // all three readings of part 10 in that trial.
    int left = 90 - leave_out;
    // The order is trial, then part, then operator. All three loops test `left`, because the
    // countdown can reach zero in the middle of a part and must then stop the outer loops too.
    for (int t = 0; t < 3 && left > 0; ++t) {
      for (int p = 0; p < 10 && left > 0; ++p) {
        for (int o = 0; o < 3 && left > 0; ++o, --left) {
          grr_store::Registration r;
          r.study_id = study_id_;
          r.operator_id = QLatin1String(IDS[o]);
          r.part_no = p + 1;
          r.trial_no = t + 1;
          // VALUES is indexed appraiser, trial, part, which is not the nesting order of these
          // loops. Part and trial numbers are stored from 1 while the array counts from 0.
          r.value = VALUES[o][t][p];
          grr_store::post_measurement(c, t_, r);
        }
      }
    }
    // This must follow the registrations, as it rewrites stored rows. It passes over B's 2 parts ×
    // 3 trials = 6 rows, the six proxy measurements the report counts. The gaps left by leave_out
    // = 4 are in parts 9 and 10, so those six rows exist then as well.
    c.exec(QStringLiteral("UPDATE %1 SET REGISTERED_BY = OPERATOR_ID, CLIENT_HOST = '10.0.0.9' "
                          "WHERE NOT (OPERATOR_ID = 'B' AND PART_NO IN (1, 2))")
               .arg(t_.meas));
  }

  // What one command left behind. The code starts at -1 so that a result never filled in differs
  // from both 0 and 1, the exit codes the tests expect.
  struct Run {
    int code = -1;
    QString out;
    QString err;
  };
  // Runs the command inside the test process, with both output streams directed into strings, so
  // the tests can compare exact messages without starting a program.
  Run cli(const QStringList& args) {
    RelayConfig cfg;
    cfg.db = db_->db();
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = study_cli::run(cfg, args, out, err);
    // Flushed before the return: the streams are destroyed only after the return value is formed,
    // so text still buffered at that point could miss it.
    out.flush();
    err.flush();
    return r;
  }

  // Asks for the report over the relay, in the test tables unless call() is told otherwise. The id
  // travels as text, like the other form fields.
  RelayAnswer report(const QString& worker, const QString& study_id) {
    return call(QStringLiteral("grr_get_report"),
                {{QStringLiteral("study_id"), study_id}, {QStringLiteral("worker_id"), worker}});
  }

  grr_store::Tables t_;
  qint64 study_id_ = 0;
  // Holds the files written by --output. QTemporaryDir deletes the directory with its contents
  // when the test object is destroyed.
  QTemporaryDir dir_;
};

// Runs one complete study through text, JSON and HTML, then changes one option at a time: the
// interaction threshold, an invalid threshold, and the table set.
TEST_P(RelayReport, ReportOfAFinishedStudyInEveryFormat) {
  register_values();
  // The order matters: --test stands last so that base.mid(0, 3) further down can drop it and keep
  // the command and the code.
  const QStringList base{QStringLiteral("report"), QStringLiteral("--code"), QStringLiteral("GRR-MSA4"),
                         QStringLiteral("--test")};

  // No --format is given, so this also checks that text is the default.
  const Run text = cli(base);
  ASSERT_EQ(text.code, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains(QStringLiteral("판정        : 조건부 (marginal)"))) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains(QStringLiteral("대리 측정   : 6건 — 이나(B) 6건")));

  const Run json = cli(base + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
  ASSERT_EQ(json.code, 0) << json.err.toStdString();
  const QJsonObject j = QJsonDocument::fromJson(json.out.toUtf8()).object();
  EXPECT_EQ(j.value(QStringLiteral("study_code")).toString(), QStringLiteral("GRR-MSA4"));
  EXPECT_EQ(j.value(QStringLiteral("measurements")).toInt(), 90);
  EXPECT_EQ(j.value(QStringLiteral("proxy_count")).toInt(), 6);
  EXPECT_EQ(j.value(QStringLiteral("verdict")).toString(), QStringLiteral("marginal"));
  // This is the report's main figure, 4. The average and range section of the same data gives 5,
  // which the action test checks, so the two must not be swapped.
  EXPECT_EQ(j.value(QStringLiteral("ndc")).toInt(), 4);
  EXPECT_DOUBLE_EQ(j.value(QStringLiteral("tolerance")).toDouble(), 6.5);
  // The margin of 0.005 amounts to agreement with the published figure to two decimals: 27.855 to
  // 27.865 passes.
  EXPECT_NEAR(j.value(QStringLiteral("components"))
                  .toObject()
                  .value(QStringLiteral("grr"))
                  .toObject()
                  .value(QStringLiteral("pct_study_var"))
                  .toDouble(),
              27.86, 0.005);
  // Every stored value comes back exactly, with its time.
  const QJsonArray values = j.value(QStringLiteral("values")).toArray();
  // An ASSERT, because the next lines index into the array and would prove nothing on an empty
  // one.
  ASSERT_EQ(values.size(), 90);
  // Compared with plain equality on purpose: the double must survive the database and the JSON
  // text unchanged, and a tolerance would hide a rounded value.
  EXPECT_EQ(values[0].toObject().value(QStringLiteral("value")).toDouble(), 0.29);
  // 19 characters are a 10-character date, one separator and an 8-character time, so fractions of
  // a second or a zone suffix would fail here.
  EXPECT_EQ(values[0].toObject().value(QStringLiteral("registered_at")).toString().size(), 19);

  const QString file = dir_.filePath(QStringLiteral("r.html"));
  const Run html = cli(base + QStringList{QStringLiteral("--format"), QStringLiteral("html"),
                                          QStringLiteral("--output"), file});
  ASSERT_EQ(html.code, 0) << html.err.toStdString();
  // With --output the page goes to the file, and standard output carries just this confirmation
  // line, marked [TEST] because of --test.
  EXPECT_EQ(html.out, QStringLiteral("[TEST] GRR-MSA4 보고서 저장: %1\n").arg(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
  EXPECT_TRUE(page.contains(QStringLiteral("판정: 조건부")));
  // The trailing space makes the count cover opening tags with attributes and pass over closing
  // tags: five charts.
  EXPECT_EQ(page.count(QStringLiteral("<svg ")), 5);

  // A stricter test keeps the interaction (p = 0.974) in the model.
  const Run kept = cli(base + QStringList{QStringLiteral("--format"), QStringLiteral("json"),
                                          QStringLiteral("--alpha-interaction"), QStringLiteral("0.99")});
  // The interaction is pooled into the error when its p-value is above the threshold. 0.974 is
  // below 0.99, so here it stays as a row and a variance component of its own.
  ASSERT_EQ(kept.code, 0) << kept.err.toStdString();
  const QJsonObject k = QJsonDocument::fromJson(kept.out.toUtf8()).object();
  EXPECT_FALSE(k.value(QStringLiteral("anova")).toObject().value(QStringLiteral("interaction_pooled")).toBool());
  // Five rows with the interaction kept: parts, appraisers, their interaction, repeatability and
  // the total. Pooling would merge two of them.
  EXPECT_EQ(k.value(QStringLiteral("anova")).toObject().value(QStringLiteral("rows")).toArray().size(), 5);
  EXPECT_TRUE(k.value(QStringLiteral("components")).toObject().value(QStringLiteral("part_x_operator")).isObject());
  // 1.5 lies outside the range of a probability, so the command must end with code 1 and a message
  // naming the option.
  const Run bad_alpha = cli(base + QStringList{QStringLiteral("--alpha-interaction"), QStringLiteral("1.5")});
  EXPECT_EQ(bad_alpha.code, 1);
  EXPECT_EQ(bad_alpha.err, QStringLiteral("--alpha-interaction 값은 0과 1 사이의 숫자여야 합니다.\n"));

  // The live tables hold no such study.
  const Run live = cli(base.mid(0, 3));
  EXPECT_EQ(live.code, 1);
  EXPECT_EQ(live.err, QStringLiteral("스터디를 찾을 수 없습니다: GRR-MSA4\n"));
}

// Tries each format both to standard output and to a file, since a refusal must come before
// anything is written to either.
TEST_P(RelayReport, UnfinishedStudyIsRefusedInEveryFormat) {
  register_values(4);
  for (const char* format : {"text", "json", "html"}) {
    // Each format has its own file name, so a file left by one pass could not be blamed on
    // another.
    const QString file = dir_.filePath(QStringLiteral("r.%1").arg(QLatin1String(format)));
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--output"), file}}) {
      const Run r = cli(QStringList{QStringLiteral("report"), QStringLiteral("--code"), QStringLiteral("GRR-MSA4"),
                                    QStringLiteral("--test"), QStringLiteral("--format"), QLatin1String(format)} +
                        extra);
      EXPECT_EQ(r.code, 1) << format;
      // 90 - 4 = 86: the message gives the gaps as well as the progress.
      EXPECT_EQ(r.err, QStringLiteral("스터디 측정이 끝나지 않았습니다: 빈 셀 4개 (86 / 90).\n")) << format;
      EXPECT_TRUE(r.out.isEmpty()) << format;
      EXPECT_FALSE(QFile::exists(file)) << format;
    }
  }
  // The study still has four gaps, yet the message is about the format alone, which shows that the
  // option is checked before the state of the study.
  const Run bad = cli({QStringLiteral("report"), QStringLiteral("--code"), QStringLiteral("GRR-MSA4"),
                       QStringLiteral("--test"), QStringLiteral("--format"), QStringLiteral("pdf")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, QStringLiteral("--format 값은 text, json, html 중 하나입니다.\n"));
}

TEST_P(RelayReport, ExportWritesOneRowPerValue) {
  register_values(4);  // the export does not wait for the end of the study
  const QString file = dir_.filePath(QStringLiteral("values.csv"));
  const Run r = cli({QStringLiteral("export"), QStringLiteral("--code"), QStringLiteral("GRR-MSA4"),
                     QStringLiteral("--test"), QStringLiteral("--output"), file});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, QStringLiteral("[TEST] GRR-MSA4 측정값 86건 내보내기: %1\n").arg(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Splitting on CR LF also checks the line ends: with bare LF the text would stay in one piece.
  // SkipEmptyParts drops the empty string after the final line end.
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // One header line and 86 values.
  ASSERT_EQ(lines.size(), 87);
  EXPECT_EQ(lines[0], QStringLiteral("operator_id,operator_name,part,trial,value,registered_by,registered_at"));
  // The closing "20" is the start of the year in registered_at. The rest of the time depends on
  // when the test runs, so just the prefix is compared.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("A,김가,1,1,0.29,A,20"))) << lines[1].toStdString();
  // B's part 1 is among the rows register_values() leaves untouched, so it still names the
  // administrator who entered it. The two rows together also fix the order: operators follow each
  // other within one part and trial.
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("B,이나,1,1,0.08,admin,20"))) << lines[2].toStdString();

  // The export needs a file name and does not fall back to standard output as the report does.
  const Run no_output =
      cli({QStringLiteral("export"), QStringLiteral("--code"), QStringLiteral("GRR-MSA4"), QStringLiteral("--test")});
  EXPECT_EQ(no_output.code, 1);
  EXPECT_EQ(no_output.err, QStringLiteral("--output 값이 필요합니다.\n"));
}

TEST_P(RelayReport, ActionAnswersTheAdministratorOnly) {
  // One gap, so that the last refusal below is about completeness and a single further value
  // finishes the study.
  register_values(1);
  const QString id = QString::number(study_id_);
  struct Refusal {
    FieldList fields;
    const char* msg;
  };
  // The first case sends operator A to a study that is also unfinished and expects the message
  // about rights, so the role is checked before completeness and an operator learns nothing of the
  // progress. The last case is the administrator's, with 90 - 1 = 89 values stored.
  const Refusal refusals[] = {
      {{{QStringLiteral("study_id"), id}, {QStringLiteral("worker_id"), QStringLiteral("A")}},
       "분석 결과는 관리자만 조회할 수 있습니다."},
      {{{QStringLiteral("study_id"), id}}, "필수 항목이 없습니다: worker_id"},
      {{{QStringLiteral("worker_id"), QStringLiteral("admin")}}, "필수 항목이 없습니다: study_id"},
      {{{QStringLiteral("study_id"), QStringLiteral("x1")}, {QStringLiteral("worker_id"), QStringLiteral("admin")}},
       "'study_id' 값이 정수가 아닙니다: 'x1'"},
      {{{QStringLiteral("study_id"), QStringLiteral("999")}, {QStringLiteral("worker_id"), QStringLiteral("admin")}},
       "스터디를 찾을 수 없습니다 (study_id=999)"},
      {{{QStringLiteral("study_id"), id}, {QStringLiteral("worker_id"), QStringLiteral("admin")}},
       "스터디 측정이 끝나지 않았습니다: 빈 셀 1개 (89 / 90)."},
  };
  for (const Refusal& r : refusals) {
    const RelayAnswer a = call(QStringLiteral("grr_get_report"), r.fields);
    EXPECT_FALSE(a.ok()) << r.msg;
    EXPECT_EQ(a.msg(), QString::fromUtf8(r.msg));
    // A refusal carries a null data field, not an empty or partial report.
    EXPECT_TRUE(a.data().isNull());
  }

  // The last value ends the study.
  {
    // The inner block closes this connection before the report is requested, so the relay reads
    // the value from the database and shares nothing with the writer.
    DbConnection c = DbConnection::open(db_->db(), 5);
    grr_store::Registration last;
    last.study_id = study_id_;
    last.operator_id = QStringLiteral("C");
    last.part_no = 10;
    last.trial_no = 3;
    // Counted from zero, this is C's trial 3 and part 10, the one cell register_values(1) left
    // empty.
    last.value = VALUES[2][2][9];
    // No PIN marks the entry as the administrator's proxy, the same path register_values() takes.
    last.pin = std::nullopt;
    grr_store::post_measurement(c, t_, last);
  }
  const RelayAnswer a = report(QStringLiteral("admin"), id);
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  const QJsonObject d = a.data().toObject();
  EXPECT_EQ(d.value(QStringLiteral("verdict")).toString(), QStringLiteral("marginal"));
  EXPECT_EQ(d.value(QStringLiteral("average_range")).toObject().value(QStringLiteral("ndc")).toInt(), 5);
  // The live tables are another set.
  EXPECT_EQ(call(QStringLiteral("grr_get_report"),
                 {{QStringLiteral("study_id"), id}, {QStringLiteral("worker_id"), QStringLiteral("admin")}}, false)
                .msg(),
            QStringLiteral("스터디를 찾을 수 없습니다 (study_id=%1)").arg(id));
}

TEST_P(RelayReport, FinishedStudiesAreListedForTheAdministratorOnly) {
  register_values();
  const RelayAnswer admin =
      call(QStringLiteral("grr_list_my_studies"), {{QStringLiteral("worker_id"), QStringLiteral("admin")}});
  ASSERT_TRUE(admin.ok()) << admin.msg().toStdString();
  // The finished study must not appear among the administrator's open ones. It is listed under a
  // key of its own.
  EXPECT_TRUE(admin.data().toObject().value(QStringLiteral("studies")).toArray().isEmpty());
  const QJsonArray finished = admin.data().toObject().value(QStringLiteral("finished_studies")).toArray();
  ASSERT_EQ(finished.size(), 1);
  const QJsonObject row = finished[0].toObject();
  EXPECT_EQ(row.value(QStringLiteral("study_code")).toString(), QStringLiteral("GRR-MSA4"));
  // Read as a 64-bit integer to match the type of study_id_; toInt() could not represent a larger
  // id.
  EXPECT_EQ(row.value(QStringLiteral("study_id")).toInteger(), study_id_);
  EXPECT_EQ(row.value(QStringLiteral("status")).toString(), QStringLiteral("DONE"));
  EXPECT_EQ(row.value(QStringLiteral("completed")).toInt(), 90);

  const RelayAnswer op = call(QStringLiteral("grr_list_my_studies"), {{QStringLiteral("worker_id"), QStringLiteral("A")}});
  ASSERT_TRUE(op.ok());
  // For an operator the key is missing altogether. An empty array would fail here, as it would
  // tell the operator that such a list exists.
  EXPECT_FALSE(op.data().toObject().contains(QStringLiteral("finished_studies")));
}

// TEST_P bodies do not run until the suite is instantiated; this supplies the engines they are
// repeated for.
SPC_RELAY_ENGINES(RelayReport);

}  // namespace
