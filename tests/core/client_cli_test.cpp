// The command-line diagnostics of spc-client and the spc-db tool, run as
// real processes.
#include "support/https_test_server.h"
#include "support/formula_texts.h"

#include "configuration/app_config.h"
#include "store/audit_trail.h"
#include "store/auth_manager.h"
#include "store/data_logic.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_store.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Reply = HttpsTestServer::Reply;

// Keeps the two streams apart, so a test can tell a diagnostic on standard error from the answer
// on standard output. Both are decoded as UTF-8, since the Korean messages are compared as text.
struct ProcessResult {
  int code;
  QString out;
  QString err;
};

// Starts the program, waits for it to end and only then reads both streams. The child gets the
// environment of the test run, less SPC_CONFIG_DIR and plus extra_env. After a timeout the
// function still returns; the QProcess destructor then kills the child.
ProcessResult run(const char* program, const QStringList& args, int wait_ms = 30000,
                  const QStringList& extra_env = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A value set in the shell that runs the tests would otherwise be inherited by the child, and
  // the outcome could depend on the machine.
  env.remove(QStringLiteral("SPC_CONFIG_DIR"));
  for (const QString& kv : extra_env) {
    // Splits at the first '=' only: "A=b=c" sets A to "b=c". Entries go in after the removal
    // above, so a caller could even put SPC_CONFIG_DIR back.
    env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
  }
  p.setProcessEnvironment(env);
  p.start(QString::fromUtf8(program), args);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void. It also fails when the program could not be started.
  EXPECT_TRUE(p.waitForFinished(wait_ms)) << "still running (a window opened?)";
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// Replaces the whole content, as WriteOnly truncates, so a test may call it again to change the
// configuration between runs. The QFile destructor closes and flushes the file before the child is
// started. A failed ASSERT here leaves only this helper, not the calling test.
void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Runs the same check before and after spc-db create. The path in the configuration is relative
// and no working directory is set for the children, so both programs have to resolve it to the
// same file.
TEST(ClientCli, CheckConnectionOnTheEmbeddedDatabase) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  // Missing database file: no route (no relay key configured).
  ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                               QStringLiteral("--check-connection")});
  // The client must report the absent file and not create an empty database in its place. Both
  // routes are named in the message, each with its own reason.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("DB 연결 실패.\n내부망 DB 직접 연결 실패: ")) &&
              r.err.contains(QStringLiteral("API 중계: 설정되지 않음")))
      << r.err.toStdString();

  r = run(SPC_DB_BIN, {QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")),
                       QStringLiteral("create"), QStringLiteral("--demo")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("admin"))) << "demo accounts are shown once";

  r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                           QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // LIVE follows from test_mode = off in the file; a file without a [MODE] section gives TEST, as
  // the relay test below shows.
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
}

// spc-db create makes every table the client and the relay use, the request
// ids and the study tables included, so that relays started together on the
// new database create nothing themselves.
TEST(ClientCli, CreateMakesTheRequestAndStudyTablesToo) {
  QTemporaryDir dir;
  // No [MODE] section here: a single create has to make the plain tables and their _TEST twins,
  // whatever the mode.
  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n");
  const ProcessResult r =
      run(SPC_DB_BIN, {QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")), QStringLiteral("create")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Opens the new file directly, without db_manager, so nothing but spc-db has had a chance to
  // create tables in it.
  DatabaseConfig db;
  db.engine = Engine::Sqlite;
  db.path = dir.filePath(QStringLiteral("spc.sqlite"));
  DbConnection c = DbConnection::open(db, 5);
  for (const char* table : {"SPC_REQUEST", "SPC_REQUEST_TEST", "GRR_STUDY", "GRR_STUDY_TEST",
                            "GRR_OPERATOR", "GRR_MEASUREMENT_TEST"}) {
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                         {QString::fromLatin1(table)});
    // COUNT(*) yields a row even when nothing matches, so a missing table shows up as 0 in the
    // next check and not here.
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1) << table;
  }
}

// The database holds password and PIN digests: spc-db makes the file and
// the folders it has to create for its owner only, whatever the umask.
TEST(ClientCli, CreatedDatabaseIsPrivateToItsOwner) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = var/db/spc.sqlite\n[MODE]\ntest_mode = off\n");
  // The child inherits the umask. Under 022 an ordinary creation would give 0755 for folders and
  // 0644 for files, so the stricter modes below can only come from spc-db itself.
  const mode_t previous = umask(022);
  const ProcessResult r = run(SPC_DB_BIN, {QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")),
                                           QStringLiteral("create"), QStringLiteral("--demo")});
  // Restored before the first assertion, because an early return from the test would leave the
  // changed umask to the tests that follow in this process.
  umask(previous);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Gives the permission bits only; the mask 0777 drops the file type that st_mode also holds. The
  // structure starts zeroed, so a failed stat gives 0 and the comparison fails as well.
  const auto mode = [&](const char* path) {
    struct stat st {};
    EXPECT_EQ(stat(dir.filePath(QLatin1String(path)).toLocal8Bit().constData(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  // The parent is checked as well as the innermost folder: creating var/db takes two steps, and
  // each must end up private.
  EXPECT_EQ(mode("var"), 0700u);
  EXPECT_EQ(mode("var/db"), 0700u);
  EXPECT_EQ(mode("var/db/spc.sqlite"), 0600u);
}

// The database file does not exist, so the direct route fails first and the relay is tried next.
// The ca_bundle entry lets the client verify the certificate of the local HTTPS server.
TEST(ClientCli, CheckConnectionFallsBackToTheRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  QTemporaryDir dir;
  // The two-argument form of arg() replaces %1 and %2 in one pass, so a '%' in the URL cannot be
  // mistaken for the second placeholder.
  write(dir.filePath(QStringLiteral("config.ini")),
        QStringLiteral("[DATABASE]\nengine = sqlite\npath = missing.sqlite\n[API]\nurl = %1\n"
                       "api_key = relay-key\nca_bundle = %2\n")
            .arg(server.url(), HttpsTestServer::ca_file())
            .toUtf8());
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                                     QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // Without a [MODE] section the client is in test mode.
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("외부망 API 중계 연결 [TEST 모드]"));
  // One check costs exactly one request; a retry or a second probe would show here.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Unknown sections and keys are named on standard error; the outcome is
// the one the file gave before (a plant's own keys do not stop a station).
TEST(ClientCli, CheckConnectionNamesUnknownEntriesAndGoesOn) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("config.ini"));
  // The database is created from a configuration without unknown entries; the same file is then
  // rewritten with them for the client run.
  write(ini, "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  ASSERT_EQ(run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("create")}).code, 0);
  // test_mod = on is a near miss of test_mode. If it were taken for the real key the mode would
  // change, so the LIVE expected below shows that it is ignored.
  write(ini, "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\ntest_mod = on\n"
             "[LINE]\nstation = 7\n");
  ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                                         QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("[MODE] 섹션: 알 수 없는 키 'test_mod' (무시됨)"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("알 수 없는 섹션 [LINE] (무시됨)"))) << r.err.toStdString();

  // A misspelt section head: the missing key and the head that is not known.
  write(ini, "[DATABSE]\nengine = sqlite\npath = spc.sqlite\n");
  r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 1);
  // With the head misspelt, engine = sqlite is not seen either. That is why the message asks for
  // 'server', a key the embedded database does not need; the second message leads the reader to
  // the real cause.
  EXPECT_TRUE(r.err.contains(QStringLiteral("'server' 값이 없습니다")) &&
              r.err.contains(QStringLiteral("알 수 없는 섹션 [DATABSE] (무시됨)")))
      << r.err.toStdString();
}

// The windowed start-up tests the connection on a thread of its own (the
// debug lines of spc.ui tell its outcome and how long it took) and goes on
// to its windows instead of ending.
TEST(ClientCli, StartUpTestsTheConnectionAndGoesOn) {
  // The 300 belongs to the lower bound checked on the logged time: a reply this slow makes the
  // measured duration distinguishable from zero.
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})", 300}; });
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        QStringLiteral("[DATABASE]\nengine = sqlite\npath = missing.sqlite\n[API]\nurl = %1\n"
                       "api_key = relay-key\nca_bundle = %2\n[MODE]\ntest_mode = off\n")
            .arg(server.url(), HttpsTestServer::ca_file())
            .toUtf8());
  // run() is no use here, as it waits for the program to end and this start-up is expected to stay
  // alive.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("SPC_CONFIG_DIR"));
  // The offscreen platform lets the windows open on a machine without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("spc.ui.debug=true"));
  p.setProcessEnvironment(env);
  // waitForReadyRead watches the current read channel. The log lines go to standard error, so with
  // the default channel the loop below would wait on the wrong stream.
  p.setReadChannel(QProcess::StandardError);
  p.start(QString::fromUtf8(SPC_CLIENT_BIN), {QStringLiteral("--config-dir"), dir.path()});
  // The closing newline is part of the pattern, so a line that has arrived only in part does not
  // match and the outcome is not cut short. Group 1 is the time in ms, group 2 the outcome.
  const QRegularExpression line(QStringLiteral("connection test took (\\d+) ms: ([^\n]*)\n"));
  QString err;
  QRegularExpressionMatch took;
  // Matches what has been collected before waiting for more. The 15 s apply to each wait and not
  // to the whole loop; it also ends when the client exits or stays silent, and the checks below
  // then report the text received.
  while (!(took = line.match(err)).hasMatch() && p.waitForReadyRead(15000)) {
    err += QString::fromUtf8(p.readAllStandardError());
  }
  EXPECT_TRUE(err.contains(QStringLiteral("connection test started"))) << err.toStdString();
  ASSERT_TRUE(took.hasMatch()) << err.toStdString();
  EXPECT_GE(took.captured(1).toInt(), 300);
  EXPECT_EQ(took.captured(2), QStringLiteral("외부망 API 중계 연결 [LIVE 모드]"));
  EXPECT_EQ(server.requests().size(), 1u);
  // Here false is the good result: the client is still running a second after the test of the
  // connection.
  EXPECT_FALSE(p.waitForFinished(1000)) << "the login window keeps the run going";
  // The client would not end by itself. Waiting after the kill makes sure it is gone before its
  // folder and the server are destroyed.
  p.kill();
  p.waitForFinished(5000);
}

#if defined(__GLIBC__)
// libcurl (and what it pulls in) is loaded when the relay route is taken,
// never on the direct route. The dynamic loader's own trace tells.
TEST(ClientCli, LibcurlLoadedOnlyOnTheRelayRoute) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  // Two folders, one for each route: the first gets a real database, the second names a missing
  // one and has to go through the server.
  QTemporaryDir direct;
  write(direct.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  ASSERT_EQ(run(SPC_DB_BIN, {QStringLiteral("--config"), direct.filePath(QStringLiteral("config.ini")),
                             QStringLiteral("create")})
                .code,
            0);
  QTemporaryDir relay;
  write(relay.filePath(QStringLiteral("config.ini")),
        QStringLiteral("[DATABASE]\nengine = sqlite\npath = missing.sqlite\n[API]\nurl = %1\n"
                       "api_key = relay-key\nca_bundle = %2\n")
            .arg(server.url(), HttpsTestServer::ca_file())
            .toUtf8());
  // Makes the glibc loader write the files it handles to standard error, where run() picks them up
  // together with the client's own messages.
  const QStringList trace{QStringLiteral("LD_DEBUG=files")};
  const ProcessResult d = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), direct.path(),
                                               QStringLiteral("--check-connection")}, 30000, trace);
  EXPECT_EQ(d.code, 0);
  // A control for the next check: without any trace, the absence of libcurl would prove nothing.
  EXPECT_TRUE(d.err.contains(QStringLiteral("libQt6Core"))) << "the loader's trace is there";
  EXPECT_FALSE(d.err.contains(QStringLiteral("libcurl"))) << "direct route";
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), relay.path(),
                                               QStringLiteral("--check-connection")}, 30000, trace);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("libcurl"))) << "relay route";
}
#endif

TEST(ClientCli, PrintConfigMasksSecrets) {
  QTemporaryDir dir;
  // The password is written with a doubled percent sign and looked for below with a single one,
  // the form it has once the escape is resolved.
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nserver = db1\ndatabase = ZAR\nusername = spc\npassword = Pa%%ss\n"
        "driver = ODBC Driver 18 for SQL Server\n[API]\napi_key = topsecret\n");
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--print-config"), QStringLiteral("--config-dir"),
                                     dir.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.out.contains(QStringLiteral("Pa%ss")));
  EXPECT_FALSE(r.out.contains(QStringLiteral("topsecret")));
  // The table name combines the configured database with the _TEST suffix, which applies because
  // no [MODE] section is given.
  EXPECT_TRUE(r.out.contains(QStringLiteral("TBL_MASTER = ZAR.dbo.SPC_CHAR_MASTER_TEST")));
  // The mask has a fixed text in place of the password, while the user name stays readable.
  // Encrypt=yes and TrustServerCertificate=no are not in the file, so they have to come from the
  // defaults.
  EXPECT_TRUE(r.out.contains(QStringLiteral(
      "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1;DATABASE=ZAR;UID=spc;PWD=********;"
      "TrustServerCertificate=no;Encrypt=yes;Network Library=DBMSSOCN;")))
      << r.out.toStdString();
}

// Every setting is listed, with the value in force: the defaults too.
TEST(ClientCli, PrintConfigListsTheMeasuringAndRetentionSettings) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = spc.sqlite\noutbox_max_age_days = 3\n"
        "[MEASURE]\nall_group_char_names = 두께; 무게\n");
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--print-config"), QStringLiteral("--config-dir"),
                                     dir.path()});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // The retention line is not in the file and shows a default, while the other values were set
  // above. The newline at the end matters: without it "= 3" would also match 30.
  for (const QString& line : {QStringLiteral("  request_retention_days = 7\n"),
                              QStringLiteral("  outbox_max_age_days = 3\n"), QStringLiteral("[MEASURE]\n"),
                              QStringLiteral("  all_group_char_names = 두께; 무게\n")}) {
    EXPECT_TRUE(r.out.contains(line)) << line.toStdString() << r.out.toStdString();
  }
}

// A command line the program does not understand prints the usage and
// ends with exit code 2 instead of opening the window.
TEST(ClientCli, UnknownArgumentsPrintTheUsageAndExitTwo) {
  QTemporaryDir dir;
  // In each case the offending argument comes first, as the check on args.first() needs. The third
  // puts a valid --print-config after the unknown option, and the last leaves --config-dir without
  // its value.
  const QStringList cases[] = {
      {QStringLiteral("--bogus")},
      {QStringLiteral("--check-conection")},
      {QStringLiteral("-x"), QStringLiteral("--print-config")},
      {QStringLiteral("stray")},
      {QStringLiteral("--config-dir")},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    // A shorter wait than usual: a client that wrongly opened its window would otherwise hold up
    // each case for 30 s.
    const ProcessResult r = run(SPC_CLIENT_BIN, args, 10000);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage: spc-client"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(args.first())) << r.err.toStdString();
    // Also shows that a valid option beside the wrong one, as in the third case, is not carried
    // out.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  }
  // The options it knows, Qt's own among them, still work.
  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n");
  // Covers the joined spelling --config-dir=PATH and -platform with its separate value, which Qt
  // consumes; neither may be reported as unknown.
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir=") + dir.path(), QStringLiteral("-platform"),
                                               QStringLiteral("offscreen"), QStringLiteral("--print-config")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(run(SPC_CLIENT_BIN, {QStringLiteral("--help")}).code, 0);
}

TEST(ClientCli, ConfigProblemsEndWithExitCodeOne) {
  QTemporaryDir dir;
  ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                               QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 1);
  // The folder is empty, and the message must give the full path at which the file was expected.
  EXPECT_TRUE(r.err.contains(dir.filePath(QStringLiteral("config.ini")))) << r.err.toStdString();

  // A server without a database name: the file can be read but is incomplete, and the message
  // names both the section and the missing key.
  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nserver = x\n");
  r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                           QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("[DATABASE]")) && r.err.contains(QStringLiteral("'database'")))
      << r.err.toStdString();
}

TEST(ClientCli, AuditListsTheTrailAsTextOrCsv) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("config.ini"));
  write(ini, "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  ProcessResult r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("create")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();

  // One replaced sample and one registration, through the services.
  db_manager::init(app_config::load(ini));
  {
    DbConnection c = db_manager::get_connection();
    // The measurements below are saved for characteristic 5, so its master row is put in first.
    c.exec(QStringLiteral("INSERT INTO SPC_CHAR_MASTER (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, "
                          "SAMPLE_SIZE, IS_ACTIVE) VALUES (5, 'DT', 'PROCESS', 'x', 5, 'Y')"));
  }
  const std::unique_ptr<DataStore> store = route::direct_store(db_manager::config());
  // The actor is who the trail names: the entries show boss, although the measurements are saved
  // for op01.
  store->set_actor(QStringLiteral("boss"));
  // Becomes group 1, which the trail later shows with VALUES=[1.5,2.5]. The comma in the lot
  // number is there for the quoting check on the CSV output.
  store->save_measurement(5, QStringLiteral("DT"), QStringLiteral("op01"), {1.5, 2.5},
                               QStringLiteral("LOT,1"));
  store->save_measurement(5, QStringLiteral("DT"), QStringLiteral("op01"), {3.0});
  // Removes the first group in favour of the second: the 2 comes back in the trail as
  // REPLACED_BY_GROUP_ID=2, and the entry's subject is group 1.
  store->delete_cycle_record(5, QStringLiteral("DT"), 0, 2);
  ASSERT_TRUE(store->register_user(QStringLiteral("op02"), QStringLiteral("이"), QStringLiteral("pw"),
                                          QStringLiteral("DT"), QStringLiteral("N"))
                  .first);

  r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("audit")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
  // Two entries for four changes: saving a measurement leaves none, only the replacement and the
  // registration do. The size is asserted before the lines are indexed.
  ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("boss")) && lines[0].contains(QStringLiteral("재측정")) &&
              lines[0].contains(QStringLiteral("GROUP_ID 1")) &&
              lines[0].contains(QStringLiteral("VALUES=[1.5,2.5]")) &&
              lines[0].contains(QStringLiteral("REPLACED_BY_GROUP_ID=2")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("REGISTER op02"))) << lines[1].toStdString();
  EXPECT_FALSE(r.out.contains(auth_manager::hash_password(QStringLiteral("pw"))));

  // The entries were written moments ago, so --since has to include the given day itself.
  r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("audit"), QStringLiteral("--format"),
                       QStringLiteral("csv"), QStringLiteral("--since"), data_logic::today()});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // CSV rows end in CRLF. Dropping empty parts removes the piece after the last one, which leaves
  // the header and two entries.
  const QStringList rows = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 3) << r.out.toStdString();
  EXPECT_EQ(rows[0], QStringLiteral("AUDIT_DT,KIND,ACTOR_ID,ACTION,SUBJECT,DETAIL"));
  EXPECT_TRUE(rows[1].contains(QStringLiteral(",SAMPLE,boss,재측정,1,\"CHAR_ID=5 PRD_GRP_1=DT LOT_NO=LOT,1 ")))
      << "a comma inside a field is quoted: " << rows[1].toStdString();

  // Another day, the test set, bad arguments.
  r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("audit"), QStringLiteral("--since"),
                       QStringLiteral("2999-01-01")});
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("기록이 없습니다."));
  // Everything above was written to the live tables, so the test set is still empty.
  r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("audit"), QStringLiteral("--test")});
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("기록이 없습니다."));
  // An unknown format, a date not in year-month-day order, and an option that belongs to create
  // and not to audit. Each is a command line error, hence 2 and not 1.
  for (const QStringList& bad : {QStringList{QStringLiteral("--format"), QStringLiteral("json")},
                                 QStringList{QStringLiteral("--since"), QStringLiteral("15.12.2026")},
                                 QStringList{QStringLiteral("--demo")}}) {
    r = run(SPC_DB_BIN, QStringList{QStringLiteral("--config"), ini, QStringLiteral("audit")} + bad);
    EXPECT_EQ(r.code, 2) << bad.join(QLatin1Char(' ')).toStdString();
  }
}

// Who changed whose account, as a spreadsheet shows it: an ID or detail
// that would start a formula is text.
TEST(ClientCli, AuditCsvShowsFormulaLikeTextsAsText) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("config.ini"));
  write(ini, "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  ProcessResult r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("create")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QStringList texts = formula_texts::all();
  db_manager::init(app_config::load(ini));
  {
    // Written as another program could have written them.
    DbConnection c = db_manager::get_connection();
    // The same text goes in as actor, subject and detail, so one entry tests three columns. The
    // false selects the live tables, the ones audit reads without --test.
    for (const QString& t : texts) {
      audit_trail::record_account_change(c, db_manager::table_set(db_manager::config().db, false), t, t,
                                         audit_trail::ACTION_STATUS, t);
    }
  }
  r = run(SPC_DB_BIN, {QStringLiteral("--config"), ini, QStringLiteral("audit"), QStringLiteral("--format"),
                       QStringLiteral("csv")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Parsed as CSV records and not split at line ends or commas, since the texts themselves may
  // hold such characters.
  const QList<QStringList> rows = formula_texts::records(r.out);
  ASSERT_EQ(rows.size(), texts.size() + 1) << r.out.toStdString();
  for (int i = 0; i < texts.size(); ++i) {
    // The header is row 0, so text i is in row i + 1; entries are expected in the order they were
    // written.
    const QStringList& row = rows[i + 1];
    ASSERT_EQ(row.size(), 6) << r.out.toStdString();
    // A time stamp needs no protection, and an apostrophe in front would keep a spreadsheet from
    // reading it as a date.
    EXPECT_TRUE(row[0].at(0).isDigit()) << "the time stamp as it is: " << row[0].toStdString();
    // The leading apostrophe makes a spreadsheet take the cell as text: "=1+1" would go out as
    // "'=1+1".
    EXPECT_EQ(row[2], QLatin1Char('\'') + texts[i]) << "actor";
    EXPECT_EQ(row[4], QLatin1Char('\'') + texts[i]) << "subject";
    EXPECT_EQ(row[5], QLatin1Char('\'') + texts[i]) << "detail";
  }
}

}  // namespace
