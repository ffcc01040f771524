// Start-up: reads the configuration, decides the connection route once and
// opens the first window.
#include "configuration/app_config.h"
#include "base/app_paths.h"
#include "base/log.h"
#include "store/chart_data.h"
#include "store/config_report.h"
#include "store/data_logic.h"
#include "store/db_manager.h"
#include "store/outbox.h"
#include "store/route.h"
#include "store/store_client.h"
#include "ui/app_font.h"
#include "ui/audit_notice.h"
#include "ui/connecting_window.h"
#include "ui/navigator.h"
#include "ui/qt_korean.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

struct Options {
  bool check_connection = false;
  bool print_config = false;
  bool help = false;
  QString refused;  // the first argument not understood, or a missing value
  QString config_dir;
  // --chart-data CHAR_ID [--last K], as typed.
  std::optional<QString> chart_data;
  // Unset means the option was not given, and the configured chart_subgroups applies. A null
  // string inside means it was given without a value.
  std::optional<QString> last;
};

// The program's options and Qt's own, which the application object takes
// from the command line (with one dash or two; those of the first list take
// a value). Qt's are hidden: the usage text names them together.
Options parse_options(int argc, char** argv) {
  static const char* const kQtWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                             "stylesheet", "session", "display", "geometry", "title"};
  static const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption check(QStringLiteral("check-connection"));
  const QCommandLineOption print_config(QStringLiteral("print-config"));
  const QCommandLineOption chart(QStringLiteral("chart-data"), QString(), QStringLiteral("CHAR_ID"));
  const QCommandLineOption last(QStringLiteral("last"), QString(), QStringLiteral("K"));
  const QCommandLineOption config_dir(QStringLiteral("config-dir"), QString(), QStringLiteral("DIR"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions({check, print_config, chart, last, config_dir, help});
  for (const char* name : kQtWithValue) {
    QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(o);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption o(QString::fromLatin1(name));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(o);
  }

  QStringList args;
  for (int i = 0; i < argc; ++i) {
    args << QString::fromLocal8Bit(argv[i]);
  }
  Options o;
  if (!parser.parse(args)) {
    // An unknown option, named as typed, or a value missing after the last
    // argument (the parser takes whatever follows an option as its value).
    o.refused = QStringLiteral("%1: 값이 없습니다").arg(args.last());
    const QStringList unknown = parser.unknownOptionNames();
    for (const QString& a : args.mid(1)) {
      const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
      if (a.startsWith(QLatin1Char('-')) && unknown.contains(name)) {
        o.refused = QStringLiteral("알 수 없는 인수: %1").arg(a);
        break;
      }
    }
    return o;
  }
  if (!parser.positionalArguments().isEmpty()) {
    o.refused = QStringLiteral("알 수 없는 인수: %1").arg(parser.positionalArguments().constFirst());
    return o;
  }
  o.check_connection = parser.isSet(check);
  o.print_config = parser.isSet(print_config);
  o.help = parser.isSet(help);
  o.config_dir = parser.value(config_dir);
  if (parser.isSet(chart)) {
    o.chart_data = parser.value(chart);
  }
  if (parser.isSet(last)) {
    o.last = parser.value(last);
  }
  return o;
}

// Writes UTF-8 whatever the locale, and flushes at once so that text on stdout and stderr appears
// in the order it was printed.
void print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

const char kUsage[] =
    "usage: spc-client [--config-dir DIR] [--check-connection | --print-config]\n"
    "  --config-dir DIR     read config.ini and instruments.json from DIR\n"
    "                       (also: environment variable SPC_CONFIG_DIR)\n"
    "  --check-connection   run the start-up connection test without a window;\n"
    "                       exit 0 when a route was found, 1 otherwise\n"
    "  --print-config       print the effective configuration, secrets masked\n"
    "usage: spc-client [--config-dir DIR] --chart-data CHAR_ID [--last K]\n"
    "  --chart-data CHAR_ID print the control chart of the characteristic as JSON\n"
    "                       through the run's route; exit 0, or 1 when the\n"
    "                       characteristic is unknown or the route fails\n"
    "  --last K             the newest K samples (default: [CHART] subgroups)\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n"
    "An argument not listed here prints this text and exits with code 2.\n";

// Command-line diagnostics for plant IT; no window is opened.
int run_diagnostics(int argc, char** argv, const Options& opts,
                    const std::optional<ConfigError>& config_error) {
  QCoreApplication app(argc, argv);
  if (config_error) {
    print(stderr, config_error->message() + QLatin1Char('\n'));
    return 1;
  }
  for (const QString& line : db_manager::config().warnings) {
    print(stderr, line + QLatin1Char('\n'));
  }
  if (opts.print_config) {
    print(stdout, config_report::text(db_manager::config()));
  }
  if (opts.check_connection) {
    const route::Decision route = route::decide(db_manager::config());
    print(route.store ? stdout : stderr, route.message + QLatin1Char('\n'));
    return route.store ? 0 : 1;
  }
  return 0;
}

// --chart-data: the control chart as JSON, through the route the client
// would take. A malformed CHAR_ID or K is a usage error (exit 2).
int run_chart_data(int argc, char** argv, const Options& opts,
                   const std::optional<ConfigError>& config_error) {
  QCoreApplication app(argc, argv);
  bool ok = false;
  // The whole trimmed text has to be a number: " 12 " gives 12, while "12a" and an empty value are
  // refused. This comes before the configuration check, so a mistyped id gives 2 even when the
  // configuration is unusable.
  const int char_id = opts.chart_data->trimmed().toInt(&ok);
  if (!ok) {
    print(stderr, QStringLiteral("--chart-data 값은 정수 CHAR_ID여야 합니다: '%1'\n").arg(*opts.chart_data));
    return 2;
  }
  // Tested before chart_subgroups is read below, because after a ConfigError there is no loaded
  // configuration to take it from.
  if (config_error) {
    print(stderr, config_error->message() + QLatin1Char('\n'));
    return 1;
  }
  int last = db_manager::config().chart_subgroups;
  if (opts.last) {
    // A number too large for an int also clears `ok`, so it gets the same message as one out of
    // range.
    last = opts.last->trimmed().toInt(&ok);
    if (!ok || last < 1 || last > data_logic::MAX_RECENT_SAMPLES) {
      print(stderr, QStringLiteral("--last 값은 1 이상 %1 이하의 정수여야 합니다: '%2'\n")
                        .arg(data_logic::MAX_RECENT_SAMPLES)
                        .arg(*opts.last));
      return 2;
    }
  }
  const route::Decision route = route::decide(db_manager::config());
  if (!route.store) {
    print(stderr, route.message + QLatin1Char('\n'));
    return 1;
  }
  return chart_data::run_command(*route.store, char_id, last, db_manager::config().chart_tests);
}

void set_icon(QApplication& app) {
  // Two folders above the executable's (the images folder beside client/
  // in a source checkout), then the installed layout and the source tree.
  const QDir exe(QCoreApplication::applicationDirPath());
  const QStringList candidates = {
      exe.absoluteFilePath(QStringLiteral("../../images/ico.ico")),
      exe.absoluteFilePath(QStringLiteral("../images/ico.ico")),
      QStringLiteral(SPC_SOURCE_DIR "/images/ico.ico"),
  };
  // The first existing file wins. When none exists the default icon stays, and start-up goes on
  // without a message.
  for (const QString& path : candidates) {
    if (QFileInfo::exists(path)) {
      app.setWindowIcon(QIcon(path));
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options opts = parse_options(argc, argv);
  if (!opts.refused.isEmpty()) {
    print(stderr, opts.refused + QLatin1Char('\n'));
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (opts.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  app_paths::set_config_dir_override(opts.config_dir);

  // The configuration is read once, before the application object exists.
  std::optional<ConfigError> config_error;
  try {
    db_manager::init(app_config::load(app_paths::config_ini_path()));
  } catch (const ConfigError& e) {
    config_error = e;
  }
  if (!config_error) {
    for (const QString& line : db_manager::config().warnings) {
      qCWarning(lc_config).noquote() << line;
    }
  }

  if (opts.chart_data) {
    return run_chart_data(argc, argv, opts, config_error);
  }
  if (opts.check_connection || opts.print_config) {
    return run_diagnostics(argc, argv, opts, config_error);
  }

  app_font::use_bundled_fontconfig();  // before the application loads any font
  QApplication app(argc, argv);
  QApplication::setApplicationName(
      QStringLiteral("Veltra SPC 작업자 입력 v%1").arg(QLatin1String(db_manager::APP_VERSION)));
  QApplication::setStyle(QStringLiteral("Fusion"));
  app_font::apply(app);
  qt_korean::install(app, QCoreApplication::applicationDirPath());  // Qt's own buttons and dialogs
  style::init_resources();  // the application's style sheet
  set_icon(app);
  audit_notice::install();

  if (config_error) {
    message_box::critical(nullptr, QStringLiteral("설정 오류"),
                          QStringLiteral("설정 파일을 사용할 수 없습니다.\n\n%1")
                              .arg(config_error->message()));
    return 1;
  }

  // The connection test runs on a thread of its own behind a small window.
  const route::Decision route = ConnectingWindow::decide(db_manager::config());
  // Unknown entries of config.ini close the start-up message the operator
  // sees, or make one of their own when no other is shown.
  const QStringList& unknown = db_manager::config().warnings;
  const QString unknown_note =
      unknown.isEmpty() ? QString() : QStringLiteral("\n\n") + unknown.join(QLatin1Char('\n'));
  if (!route.store) {
    message_box::critical(
        nullptr, QStringLiteral("DB 연결 실패"),
        QStringLiteral("데이터베이스에 연결할 수 없습니다.\n\n오류: %1\n\nconfig.ini 설정을 확인하세요.")
                .arg(route.message) +
            unknown_note);
    return 1;
  }

  if (db_manager::TEST_MODE()) {
    message_box::information(
        nullptr, QStringLiteral("테스트 모드"),
        QStringLiteral("⚠ 현재 테스트 모드로 실행 중입니다.\n(_TEST 접미사 테이블에 저장됩니다)\n\n"
                       "Live 전환 시 config.ini의 test_mode = false로 변경하세요.") +
            unknown_note);
  } else if (!unknown.isEmpty()) {
    message_box::warning(nullptr, QStringLiteral("설정 확인"), unknown.join(QLatin1Char('\n')));
  }

  const bool via_relay = route.store->via_relay();
  // Samples measured while the route is down are kept in the operator's
  // outbox and forwarded when it answers again.
  StoreClient client(route::worker_store(db_manager::config(), via_relay),
                     route::worker_studies(db_manager::config()), via_relay,
                     Outbox::default_path(db_manager::config().test_mode));
  auth_manager::Session session;
  navigator::show_login({db_manager::config(), client, session});
  return app.exec();
}
