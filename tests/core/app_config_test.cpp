/*
 * Checks how INI text becomes an AppConfig, and what is built from one: the ODBC connection
 * string, the table names of each engine and the printed report with its secrets masked. Cases
 * mostly append a section to a valid SQL Server base and parse it in memory, so that the added
 * lines are what decides the result; those about a real file go through load() in a temporary
 * directory. Expected failures are caught as ConfigError and checked for the section, key or text
 * they name. One test initialises db_manager, whose configuration then serves the whole process.
 */
#include "configuration/app_config.h"
#include "store/config_report.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "configuration/ini_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The doubled percent sign in the password is the INI spelling of one literal percent. The text
// ends inside [DATABASE] with a newline, so a test can append further keys of that section
// directly or open a new one.
const char kMssql[] =
    "[DATABASE]\n"
    "server = 10.1.2.3,1433\n"
    "database = ZAR\n"
    "username = spc_app\n"
    "password = p%%ss;word\n"
    "driver = ODBC Driver 17 for SQL Server\n";

// The text comes from memory. The file name serves the error messages, and the directory is the
// base that relative paths are resolved against.
AppConfig parse(const QByteArray& text) {
  return app_config::from_ini(IniFile::parse(text), QStringLiteral("/etc/spc/config.ini"),
                              QStringLiteral("/etc/spc"));
}

TEST(AppConfig, TestModeValues) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Letter case does not matter, and the last entry has spaces around the value, which must not
  // count.
  const Case cases[] = {{"1", true},     {"yes", true},  {"TRUE", true},  {"On", true},
                        {"0", false},    {"no", false},  {"False", false}, {"OFF", false},
                        {" true ", true}};
  for (const Case& c : cases) {
    const AppConfig cfg = parse(QByteArray(kMssql) + "[MODE]\ntest_mode = " + c.value + "\n");
    EXPECT_EQ(cfg.test_mode, c.expected) << c.value;
  }
  // Without a [MODE] section the program works on the _TEST tables, so the live ones have to be
  // asked for explicitly.
  EXPECT_TRUE(parse(kMssql).test_mode) << "absent means on";
}

TEST(AppConfig, UnreadableTestModeNamesFileSectionAndKey) {
  try {
    parse(QByteArray(kMssql) + "[MODE]\ntest_mode = maybe\n");
    // Reached only when parse() accepted the value. FAIL ends the test here, so the checks in the
    // handler run on a real ConfigError.
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.section(), QStringLiteral("MODE"));
    EXPECT_EQ(e.key(), QStringLiteral("test_mode"));
    EXPECT_TRUE(e.message().contains(QStringLiteral("/etc/spc/config.ini")));
    EXPECT_TRUE(e.message().contains(QStringLiteral("maybe")));
  }
}

TEST(AppConfig, EachRequiredSqlServerKeyIsChecked) {
  for (const char* key : {"server", "database", "username", "password", "driver"}) {
    QByteArray text = kMssql;
    const int at = text.indexOf(QByteArray(key) + " =");
    // Cuts the whole line with its newline, leaving the other keys as they were. For server, the
    // line starts at 11 and its newline is at 33, so 33 - 11 + 1 = 23 bytes go.
    text.remove(at, text.indexOf('\n', at) - at + 1);
    try {
      parse(text);
      FAIL() << key << " not required";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.section(), QStringLiteral("DATABASE"));
      EXPECT_EQ(e.key(), QString::fromLatin1(key));
      EXPECT_TRUE(e.message().contains(QLatin1String(key))) << e.message().toStdString();
    }
  }
}

TEST(AppConfig, BrokenReferenceIsAConfigError) {
  try {
    // The password ends in a single percent sign, which starts a reference that cannot be
    // resolved; a literal one has to be doubled, as in kMssql.
    parse("[DATABASE]\nserver = a\ndatabase = b\nusername = c\npassword = 100%\ndriver = d\n");
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.key(), QStringLiteral("password"));
    EXPECT_FALSE(e.message().contains(QStringLiteral("100"))) << "must not echo the password";
  }
}

TEST(AppConfig, MissingFileIsNamed) {
  QTemporaryDir dir;
  // Nothing is written to the fresh directory, so this path is certain not to exist.
  const QString path = dir.filePath(QStringLiteral("config.ini"));
  try {
    app_config::load(path);
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.file(), path);
    EXPECT_TRUE(e.message().contains(path));
  }
}

// A section or key this program does not read is named, and the rest of the
// file is read as before; when a key is then missing, its message names
// the unknown entries too (a misspelt section head is the usual reason).
TEST(AppConfig, UnknownSectionsAndKeysAreNamedAndIgnored) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("config.ini"));
  // Truncate lets each call replace the text of the one before, and the file is closed before
  // loading so that the written bytes are on disk.
  const auto load = [&](const QByteArray& text) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    return app_config::load(path);
  };
  const QString unknown_section = QStringLiteral("설정 파일 %1: 알 수 없는 섹션 [%2] (무시됨)");
  const QString unknown_key = QStringLiteral("설정 파일 %1의 [%2] 섹션: 알 수 없는 키 '%3' (무시됨)");

  AppConfig cfg = load(QByteArray(kMssql) + "[MODE]\ntest_mod = false\n[PLANT]\nline = 3\n[DEFAULT]\nx = 1\n");
  // The lists are compared whole, so order and number count as well. The unknown section is
  // reported once, without a second warning for its key, and [DEFAULT] gives none.
  EXPECT_EQ(cfg.warnings, (QStringList{unknown_key.arg(path, QStringLiteral("MODE"), QStringLiteral("test_mod")),
                                       unknown_section.arg(path, QStringLiteral("PLANT"))}));
  EXPECT_TRUE(cfg.test_mode) << "the misspelt key changed nothing";
  EXPECT_EQ(cfg.db.server, QStringLiteral("10.1.2.3,1433"));

  // Every key the program reads, in every section: no warning.
  cfg = load(QByteArray(kMssql) +
             "engine = mssql\ntrust_cert = yes\nencrypt = no\nport = 1\nschema = s\npath = p\n"
             "request_retention_days = 7\noutbox_max_age_days = 7\n[MODE]\ntest_mode = on\n"
             "[API]\nurl = https://x/api\napi_key = k\nca_bundle = ca.pem\n[ACCOUNT]\ninitial_password = ab1234\n"
             "[CHART]\nsubgroups = 25\ntests = 1\nrequire_cause = no\n");
  // Keys such as port, schema and path are known with engine = mssql too, although that engine is
  // complete without them.
  EXPECT_TRUE(cfg.warnings.isEmpty()) << cfg.warnings.join(QLatin1Char('\n')).toStdString();

  // With the head misspelt, the database keys all sit in an unknown section, so server is the
  // first one found missing and the warning about the section closes the message.
  QByteArray misspelt(kMssql);
  misspelt.replace("[DATABASE]", "[DATABSE]");
  try {
    load(misspelt);
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("'server' 값이 없습니다"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().endsWith(unknown_section.arg(path, QStringLiteral("DATABSE"))))
        << e.message().toStdString();
  }
}

TEST(AppConfig, ApiDefaultsAndRelativePaths) {
  const AppConfig a = parse(kMssql);
  EXPECT_EQ(a.api_url, QString::fromLatin1(DEFAULT_API_URL));
  // The comparison above would hold for whatever value the constant had; these two checks pin its
  // scheme and its ending.
  EXPECT_TRUE(a.api_url.startsWith(QStringLiteral("https://")));
  EXPECT_TRUE(a.api_url.endsWith(QStringLiteral("/api/spc_api.php")));
  EXPECT_TRUE(a.api_key.isEmpty());

  // SQLite needs no server, user or driver. The two relative paths must come out below the
  // configuration directory, while the URL is not a path and stays as it is.
  const AppConfig b = parse(
      "[DATABASE]\nengine = sqlite\npath = data/spc.sqlite\n[API]\nurl = https://r/x\n"
      "api_key = k\nca_bundle = ca.pem\n");
  EXPECT_EQ(b.db.engine, Engine::Sqlite);
  EXPECT_EQ(b.db.path, QStringLiteral("/etc/spc/data/spc.sqlite"));
  EXPECT_EQ(b.ca_bundle, QStringLiteral("/etc/spc/ca.pem"));
  EXPECT_EQ(b.api_key, QStringLiteral("k"));
}

TEST(AppConfig, EngineChoice) {
  // An unknown engine is refused rather than replaced by a default.
  EXPECT_THROW(parse("[DATABASE]\nengine = oracle\n"), ConfigError);
  EXPECT_THROW(parse("[DATABASE]\nengine = sqlite\n"), ConfigError) << "path required";
  // The engine name is matched without regard to case. Driver and schema are left out on purpose:
  // here they have defaults, whereas SQL Server requires a driver.
  const AppConfig pg = parse(
      "[DATABASE]\nengine = PostgreSQL\nserver = h\nport = 6543\ndatabase = spc\nusername = u\n"
      "password = p\n");
  EXPECT_EQ(pg.db.engine, Engine::PostgreSql);
  EXPECT_EQ(pg.db.driver, QStringLiteral("PostgreSQL Unicode"));
  EXPECT_EQ(pg.db.schema, QStringLiteral("dbo"));
  EXPECT_THROW(parse("[DATABASE]\nengine = postgresql\nserver = h\nport = x\ndatabase = s\n"
                     "username = u\npassword = p\n"),
               ConfigError);
  // The schema becomes part of the table names as plain text, so a value that is not a plain name
  // must be refused.
  EXPECT_THROW(parse("[DATABASE]\nengine = postgresql\nserver = h\ndatabase = s\nusername = u\n"
                     "password = p\nschema = a;drop\n"),
               ConfigError);
}

TEST(AppConfig, ChartWindowAndTests) {
  const AppConfig d = parse(kMssql);
  EXPECT_EQ(d.chart_subgroups, 25);
  EXPECT_EQ(d.chart_tests, (std::set<int>{1, 2, 3, 5, 6}));

  // Spaces around the numbers are dropped, and the set makes their order irrelevant: 8, 1,4 gives
  // 1, 4, 8.
  const AppConfig c = parse(QByteArray(kMssql) + "[CHART]\nsubgroups = 50\ntests = 8, 1,4\n");
  EXPECT_EQ(c.chart_subgroups, 50);
  EXPECT_EQ(c.chart_tests, (std::set<int>{1, 4, 8}));
  // An empty list switches the run tests off; a missing key gives the default five.
  EXPECT_TRUE(parse(QByteArray(kMssql) + "[CHART]\ntests =\n").chart_tests.empty()) << "none";
  EXPECT_FALSE(d.require_cause);
  EXPECT_TRUE(parse(QByteArray(kMssql) + "[CHART]\nrequire_cause = true\n").require_cause);

  // Window sizes 1 and 1001 and run tests 0 and 9 lie just outside what is accepted; the others
  // are not numbers, use a wrong separator or are not a yes/no value.
  for (const char* bad : {"subgroups = 1", "subgroups = 1001", "subgroups = many", "tests = 1,9",
                          "tests = 0", "tests = 1;2", "require_cause = sometimes"}) {
    try {
      parse(QByteArray(kMssql) + "[CHART]\n" + bad + "\n");
      // Does not leave the test, so the remaining values are still tried.
      ADD_FAILURE() << bad;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.section(), QStringLiteral("CHART")) << bad;
      // Each bad line begins with its own key, so this checks that the error blames the right one,
      // for example tests for "tests = 1,9".
      EXPECT_TRUE(QByteArray(bad).startsWith(e.key().toUtf8())) << bad;
      EXPECT_TRUE(e.message().contains(QStringLiteral("/etc/spc/config.ini"))) << bad;
    }
  }
}

TEST(ConnectionString, EightFieldsInOrderWithDefaults) {
  const AppConfig cfg = parse(kMssql);
  EXPECT_EQ(odbc_connection_string(cfg.db),
            QStringLiteral("DRIVER={ODBC Driver 17 for SQL Server};SERVER=10.1.2.3,1433;"
                           "DATABASE=ZAR;UID=spc_app;PWD=p%ss;word;TrustServerCertificate=no;"
                           "Encrypt=yes;Network Library=DBMSSOCN;"));
  // The appended keys still belong to [DATABASE]. The word optional reaches the driver as written,
  // not turned into yes or no.
  const AppConfig cfg2 =
      parse(QByteArray(kMssql) + "trust_cert = yes\nencrypt = optional\n");
  EXPECT_TRUE(odbc_connection_string(cfg2.db).contains(
      QStringLiteral(";TrustServerCertificate=yes;Encrypt=optional;Network Library=DBMSSOCN;")));
}

TEST(TableNames, BothModesOnEveryEngine) {
  // SQL Server names carry database and schema, PostgreSQL names the schema and SQLite names
  // neither; test mode adds _TEST at the end.
  DatabaseConfig ms;
  ms.engine = Engine::MsSql;
  const auto live = db_manager::table_set(ms, false);
  const auto test = db_manager::table_set(ms, true);
  EXPECT_EQ(live.master, QStringLiteral("ZAR.dbo.SPC_CHAR_MASTER"));
  EXPECT_EQ(live.group, QStringLiteral("ZAR.dbo.SPC_MEASURE_GROUP"));
  EXPECT_EQ(live.raw, QStringLiteral("ZAR.dbo.SPC_MEASURE_RAW"));
  EXPECT_EQ(live.user, QStringLiteral("ZAR.dbo.SPC_OPERATOR_USER"));
  EXPECT_EQ(live.wref, QStringLiteral("ZAR.dbo.SPC_WEIGHT_REFERENCE"));
  EXPECT_EQ(test.master, QStringLiteral("ZAR.dbo.SPC_CHAR_MASTER_TEST"));
  EXPECT_EQ(test.wref, QStringLiteral("ZAR.dbo.SPC_WEIGHT_REFERENCE_TEST"));

  DatabaseConfig pg;
  pg.engine = Engine::PostgreSql;
  pg.schema = QStringLiteral("plant1");
  EXPECT_EQ(db_manager::table_set(pg, true).raw, QStringLiteral("plant1.SPC_MEASURE_RAW_TEST"));
  DatabaseConfig lite;
  lite.engine = Engine::Sqlite;
  EXPECT_EQ(db_manager::table_set(lite, false).user, QStringLiteral("SPC_OPERATOR_USER"));
}

TEST(TableNames, RunWideSet) {
  // Sets the configuration for the whole process, so a later test that relies on db_manager must
  // call init() itself. tables() takes no mode: the live names below follow from test_mode = off.
  db_manager::init(parse(QByteArray(kMssql) + "[MODE]\ntest_mode = off\n"));
  EXPECT_FALSE(db_manager::TEST_MODE());
  EXPECT_EQ(db_manager::tables().user, QStringLiteral("ZAR.dbo.SPC_OPERATOR_USER"));
  // The run's connections go to the configured server.
  EXPECT_EQ(odbc_connection_string(db_manager::config().db), odbc_connection_string(parse(kMssql).db));
}

TEST(ConfigReport, MasksSecretsAndListsTables) {
  const AppConfig cfg = parse(QByteArray(kMssql) +
                              "[API]\napi_key = s3cr3t-key\n[ACCOUNT]\ninitial_password = ab1234\n");
  // Proves that the password was read; otherwise its absence from the report would show nothing.
  ASSERT_EQ(cfg.initial_password, QStringLiteral("ab1234"));
  EXPECT_FALSE(parse(kMssql).initial_password.has_value());
  const QString text = config_report::text(cfg);
  EXPECT_FALSE(text.contains(QStringLiteral("p%ss;word")));
  EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t-key")));
  EXPECT_FALSE(text.contains(QStringLiteral("ab1234")));
  // The mask does not follow the length of the password, which has nine characters against eight
  // stars.
  EXPECT_TRUE(text.contains(QStringLiteral("PWD=********;")));
  // There is no [MODE] section here, so the report must show the test tables.
  EXPECT_TRUE(text.contains(QStringLiteral("TBL_WREF = ZAR.dbo.SPC_WEIGHT_REFERENCE_TEST")));
  EXPECT_TRUE(text.contains(QStringLiteral("TEST_MODE = True")));
}

}  // namespace
