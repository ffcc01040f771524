/*
 * Runs the study subcommands of the command line: it creates studies, adds operators, issues PINs,
 * lists progress and writes reports or CSV exports. run() parses the options into Args, picks the
 * live or test tables, opens one connection and branches on the command name; grr_store does the
 * database work. The helpers check the options and throw SpcError, which run() turns into a
 * message on err and exit code 1. Code 2 marks a missing or unknown command, 0 success.
 */
#include "relay/study_cli.h"

#include "relay/grr_report_input.h"
#include "relay/grr_store.h"

#include "stats/gage_rr_html.h"
#include "stats/gage_rr_report.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>

#include <cmath>

namespace study_cli {
namespace {

struct Args {
  QMap<QString, QString> options;
  bool test = false;
  bool guard_band = false;
};

Args parse(const QStringList& args) {
  Args a;
  for (int i = 0; i < args.size(); ++i) {
    const QString& k = args[i];
    if (k == QLatin1String("--test")) {
      a.test = true;
    } else if (k == QLatin1String("--guard-band")) {
      a.guard_band = true;
    } else if (k.startsWith(QLatin1String("--")) && i + 1 < args.size()) {
      // Takes the next argument as the value whatever it looks like, so '--lsl -0.5' stores -0.5
      // under lsl. An option at the end of the line has no value and falls through to the error. A
      // repeated option keeps its last value.
      a.options.insert(k.mid(2), args[++i]);
    } else {
      throw SpcError(QStringLiteral("알 수 없는 인자: %1\n%2").arg(k, usage()));
    }
  }
  return a;
}

QString required(const Args& a, const char* key) {
  const QString v = a.options.value(QLatin1String(key));
  // An option given with an empty value counts as missing.
  if (v.isEmpty()) {
    throw SpcError(QStringLiteral("--%1 값이 필요합니다.").arg(QLatin1String(key)));
  }
  return v;
}

int whole(const Args& a, const char* key) {
  bool ok = false;
  const int v = required(a, key).toInt(&ok);
  if (!ok) {
    throw SpcError(QStringLiteral("--%1 값은 정수여야 합니다.").arg(QLatin1String(key)));
  }
  return v;
}

std::optional<double> limit(const Args& a, const char* key) {
  // An absent limit is a valid state and stays distinct from 0; a value that is present but not a
  // finite number is an error, not a missing limit.
  if (!a.options.contains(QLatin1String(key))) {
    return std::nullopt;
  }
  bool ok = false;
  const double v = a.options.value(QLatin1String(key)).toDouble(&ok);
  if (!ok || !std::isfinite(v)) {
    throw SpcError(QStringLiteral("--%1 값은 숫자여야 합니다.").arg(QLatin1String(key)));
  }
  return v;
}

QString number_text(const std::optional<double>& v) {
  // Fifteen significant digits print 0.1 as 0.1, without the binary rounding tail that 17 digits
  // would show.
  return v ? QString::number(*v, 'g', 15) : QStringLiteral("—");
}

void write_file(const QString& path, const QString& text) {
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // write leaves an existing file as it was.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit()) {
    throw SpcError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(path, f.errorString()));
  }
}

// The report of a complete study in one of its formats. Throws SpcError for
// an incomplete study.
QString report_text(const gage_rr_report::Input& in, const QString& format, double alpha) {
  const gage_rr_report::Report r = gage_rr_report::build(in, alpha);
  if (format == QLatin1String("json")) {
    return QString::fromUtf8(QJsonDocument(gage_rr_report::to_json(r)).toJson(QJsonDocument::Indented));
  }
  if (format == QLatin1String("html")) {
    return gage_rr_html::render(r, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  }
  // Any other format ends up as text; run() has refused unknown names before calling.
  return gage_rr_report::to_text(r);
}

}  // namespace

QString usage() {
  return QStringLiteral(
      "usage: spc-relay --config FILE study create --code CODE --name NAME --operators N --parts N "
      "--trials N [--dev-id ID] [--dev-name NAME] [--unit UNIT] [--usl X] [--lsl X] "
      "[--guard-band --usl-guard X --lsl-guard X] [--test]\n"
      "       spc-relay --config FILE study add-operator --code CODE --id OPERATOR_ID --name NAME [--test]\n"
      "       spc-relay --config FILE study issue-pin --code CODE --id OPERATOR_ID [--test]\n"
      "       spc-relay --config FILE study list [--test]\n"
      "       spc-relay --config FILE study report --code CODE [--test] [--format text|json|html] "
      "[--output FILE] [--alpha-interaction A]\n"
      "       spc-relay --config FILE study export --code CODE [--test] --output FILE.csv\n");
}

int run(const RelayConfig& cfg, const QStringList& argv, QTextStream& out, QTextStream& err) {
  if (argv.isEmpty()) {
    err << usage();
    return 2;
  }
  const QString command = argv.first();
  try {
    const Args a = parse(argv.mid(1));
    const grr_store::Tables t = grr_store::tables(cfg.db, a.test);
    DbConnection conn = DbConnection::open(cfg.db, 5);
    // Runs before every command, list included, so create_schema() has to cope with tables that
    // already exist. On SQL Server nothing is created here and the tables must be in place.
    if (cfg.db.engine != Engine::MsSql) {
      grr_store::create_schema(conn, cfg.db);
    }
    const QString set = a.test ? QStringLiteral("TEST") : QStringLiteral("LIVE");
    if (command == QLatin1String("create")) {
      grr_store::Study s;
      s.study_code = required(a, "code");
      s.study_name = required(a, "name");
      s.num_operators = whole(a, "operators");
      s.num_parts = whole(a, "parts");
      s.num_trials = whole(a, "trials");
      s.dev_id = a.options.value(QStringLiteral("dev-id"));
      s.dev_name = a.options.value(QStringLiteral("dev-name"));
      s.unit = a.options.value(QStringLiteral("unit"));
      s.usl = limit(a, "usl");
      s.lsl = limit(a, "lsl");
      s.usl_guard = limit(a, "usl-guard");
      s.lsl_guard = limit(a, "lsl-guard");
      // The guard limits are passed on whether or not --guard-band was given; list shows them only
      // when this is Y.
      s.is_guard_band = a.guard_band ? QStringLiteral("Y") : QStringLiteral("N");
      const qint64 id = grr_store::create_study(conn, t, s);
      out << QStringLiteral("[%1] 스터디 %2 생성 (study_id %3, %4 × %5 × %6). "
                            "이제 add-operator로 측정자를 추가하세요.\n")
                 .arg(set, s.study_code)
                 .arg(id)
                 .arg(s.num_operators)
                 .arg(s.num_parts)
                 .arg(s.num_trials);
    } else if (command == QLatin1String("add-operator") || command == QLatin1String("issue-pin")) {
      const QString code = required(a, "code");
      const QString id = required(a, "id");
      // Both calls return the PIN as text, and the output below is where the user sees it. If
      // either throws, no PIN is printed. Only add-operator needs --name.
      const QString pin = command == QLatin1String("add-operator")
                              ? grr_store::add_operator(conn, t, code, id, required(a, "name"))
                              : grr_store::issue_pin(conn, t, code, id);
      out << QStringLiteral("[%1] %2 / %3  PIN: %4\n"
                            "이 PIN은 다시 표시되지 않습니다. 측정자에게 직접 전달하세요.\n")
                 .arg(set, code, id, pin);
    } else if (command == QLatin1String("list")) {
      for (const grr_store::Study& s : grr_store::all_studies(conn, t)) {
        // Each arg() call fills the lowest-numbered markers left, so the calls have to follow the
        // order %1 to %12: four texts, then design, progress, limits and the guard band.
        out << QStringLiteral("[%1] %2  %3  %4  설계 %5 × %6 × %7  진행 %8 / %9  규격 [%10 ~ %11]%12\n")
                   .arg(set, s.study_code, s.study_name, s.status)
                   .arg(s.num_operators)
                   .arg(s.num_parts)
                   .arg(s.num_trials)
                   .arg(grr_store::completed_count(conn, t, s.study_id))
                   .arg(s.total_measurements())
                   .arg(number_text(s.lsl), number_text(s.usl))
                   .arg(s.is_guard_band == QLatin1String("Y")
                            ? QStringLiteral("  가드밴드 [%1 ~ %2]")
                                  .arg(number_text(s.lsl_guard), number_text(s.usl_guard))
                            : QString());
        for (const auto& o : grr_store::operators(conn, t, s.study_id)) {
          // A missing PIN is tested first, so an operator without one shows as finished even when
          // pin_fails has reached the limit.
          const QString state = !o.has_pin ? QStringLiteral("완료(PIN 폐기)")
                                : o.pin_fails >= grr_store::MAX_PIN_FAILURES ? QStringLiteral("잠김")
                                                                            : QStringLiteral("PIN 유효");
          out << QStringLiteral("      %1 (%2)  %3\n").arg(o.operator_name, o.operator_id, state);
        }
      }
    } else if (command == QLatin1String("report") || command == QLatin1String("export")) {
      const bool report = command == QLatin1String("report");
      const QString format = a.options.value(QStringLiteral("format"), QStringLiteral("text"));
      if (report && format != QLatin1String("text") && format != QLatin1String("json") &&
          format != QLatin1String("html")) {
        throw SpcError(QStringLiteral("--format 값은 text, json, html 중 하나입니다."));
      }
      double alpha = gage_rr_analysis::DEFAULT_ALPHA_INTERACTION;
      if (report && a.options.contains(QStringLiteral("alpha-interaction"))) {
        bool ok = false;
        alpha = a.options.value(QStringLiteral("alpha-interaction")).toDouble(&ok);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // along with 0 and 1.
        if (!ok || !(alpha > 0.0 && alpha < 1.0)) {
          throw SpcError(QStringLiteral("--alpha-interaction 값은 0과 1 사이의 숫자여야 합니다."));
        }
      }
      // export must name a file, while report may leave output empty and then prints to out.
      const QString output = report ? a.options.value(QStringLiteral("output")) : required(a, "output");
      const grr_store::Study s = grr_store::study_by_code(conn, t, required(a, "code"));
      const gage_rr_report::Input in = grr_report_input::load(conn, t, s);
      // The whole text is built before any output, so a study that report_text() rejects as
      // incomplete leaves no partial file.
      const QString text = report ? report_text(in, format, alpha) : gage_rr_report::to_csv(in);
      if (output.isEmpty()) {
        out << text;
      } else {
        write_file(output, text);
        out << QStringLiteral("[%1] %2 %3: %4\n")
                   .arg(set, s.study_code,
                        report ? QStringLiteral("보고서 저장") : QStringLiteral("측정값 %1건 내보내기").arg(in.rows.size()),
                        output);
      }
    } else {
      err << usage();
      return 2;
    }
  } catch (const SpcError& e) {
    err << e.message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace study_cli
