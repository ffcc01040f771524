// The command-line diagnostics of spc-client and the spc-db tool, run as
// real processes.
#include "support/https_test_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Reply = HttpsTestServer::Reply;

struct ProcessResult {
  int code;
  QString out;
  QString err;
};

ProcessResult run(const char* program, const QStringList& args, int wait_ms = 30000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("SPC_CONFIG_DIR"));
  p.setProcessEnvironment(env);
  p.start(QString::fromUtf8(program), args);
  EXPECT_TRUE(p.waitForFinished(wait_ms)) << "still running (a window opened?)";
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(ClientCli, CheckConnectionOnTheEmbeddedDatabase) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n");
  // Missing database file: no route (no relay key configured).
  ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                               QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("DB 연결 실패. config.ini 설정을 확인하세요.")))
      << r.err.toStdString();

  r = run(SPC_DB_BIN, {QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")),
                       QStringLiteral("create"), QStringLiteral("--demo")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("admin"))) << "demo accounts are shown once";

  r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                           QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
}

// The database holds password and PIN digests: spc-db makes the file and
// the folders it has to create for its owner only, whatever the umask.
TEST(ClientCli, CreatedDatabaseIsPrivateToItsOwner) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nengine = sqlite\npath = var/db/spc.sqlite\n[MODE]\ntest_mode = off\n");
  const mode_t previous = umask(022);
  const ProcessResult r = run(SPC_DB_BIN, {QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")),
                                           QStringLiteral("create"), QStringLiteral("--demo")});
  umask(previous);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const auto mode = [&](const char* path) {
    struct stat st {};
    EXPECT_EQ(stat(dir.filePath(QLatin1String(path)).toLocal8Bit().constData(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode("var"), 0700u);
  EXPECT_EQ(mode("var/db"), 0700u);
  EXPECT_EQ(mode("var/db/spc.sqlite"), 0600u);
}

TEST(ClientCli, CheckConnectionFallsBackToTheRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        QStringLiteral("[DATABASE]\nengine = sqlite\npath = missing.sqlite\n[API]\nurl = %1\n"
                       "api_key = relay-key\nca_bundle = %2\n")
            .arg(server.url(), HttpsTestServer::ca_file())
            .toUtf8());
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                                     QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("외부망 API 중계 연결 [TEST 모드]"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ClientCli, PrintConfigMasksSecrets) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")),
        "[DATABASE]\nserver = db1\ndatabase = ZAR\nusername = spc\npassword = Pa%%ss\n"
        "driver = ODBC Driver 18 for SQL Server\n[API]\napi_key = topsecret\n");
  const ProcessResult r = run(SPC_CLIENT_BIN, {QStringLiteral("--print-config"), QStringLiteral("--config-dir"),
                                     dir.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.out.contains(QStringLiteral("Pa%ss")));
  EXPECT_FALSE(r.out.contains(QStringLiteral("topsecret")));
  EXPECT_TRUE(r.out.contains(QStringLiteral("TBL_MASTER = ZAR.dbo.SPC_CHAR_MASTER_TEST")));
  EXPECT_TRUE(r.out.contains(QStringLiteral(
      "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1;DATABASE=ZAR;UID=spc;PWD=********;"
      "TrustServerCertificate=no;Encrypt=yes;Network Library=DBMSSOCN;")))
      << r.out.toStdString();
}

// A command line the program does not understand prints the usage and
// ends with exit code 2 instead of opening the window.
TEST(ClientCli, UnknownArgumentsPrintTheUsageAndExitTwo) {
  QTemporaryDir dir;
  const QStringList cases[] = {
      {QStringLiteral("--bogus")},
      {QStringLiteral("--check-conection")},
      {QStringLiteral("-x"), QStringLiteral("--print-config")},
      {QStringLiteral("stray")},
      {QStringLiteral("--config-dir")},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    const ProcessResult r = run(SPC_CLIENT_BIN, args, 10000);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage: spc-client"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(args.first())) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  }
  // The options it knows, Qt's own among them, still work.
  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n");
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
  EXPECT_TRUE(r.err.contains(dir.filePath(QStringLiteral("config.ini")))) << r.err.toStdString();

  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nserver = x\n");
  r = run(SPC_CLIENT_BIN, {QStringLiteral("--config-dir"), dir.path(),
                           QStringLiteral("--check-connection")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("[DATABASE]")) && r.err.contains(QStringLiteral("'database'")))
      << r.err.toStdString();
}

}  // namespace
