/*
 * Gives the end-to-end tests their servers, their requests and their checks on what was stored. A
 * private PostgreSQL cluster is driven through the pg-cluster script and known by its folder; its
 * port goes into fresh_database(), whose configuration the relays and the checks then use.
 * Requests go out through the client's own HTTPS code and come back as an Answer, also when the
 * exchange failed. The checks read the test tables directly, each query on a new connection, so
 * they do not depend on the relay they judge.
 */
#include "e2e_support.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/https_test_server.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>

#include <csignal>

namespace {

// Blocks for up to 60 seconds and gives the script's trimmed output, which for "start" is the
// port. A script that cannot be started, runs too long or exits with anything but 0 ends in an
// SpcError carrying its error output.
QString run_script(const QStringList& args) {
  QProcess p;
  // A cluster this program started is stopped when it ends, also when it is killed.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PG_CLUSTER_OWNER"), QString::number(QCoreApplication::applicationPid()));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(SPC_SOURCE_DIR "/scripts/pg-cluster"), args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    throw SpcError(QStringLiteral("pg-cluster %1 failed: %2")
                       .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError())));
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// The process id and the object's address in hexadecimal make up the folder name, so parallel test
// programs and several clusters alive in one program do not collide.
PrivateCluster::PrivateCluster() {
  // The cluster's folder must be reachable by the server's own user.
  dir_ = QDir::tempPath() + QStringLiteral("/spc-e2e-pg-%1").arg(QCoreApplication::applicationPid()) +
         QStringLiteral("-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
  try {
    port_ = run_script({QStringLiteral("start"), dir_});
  } catch (const SpcError&) {
    run_script({QStringLiteral("stop"), dir_});  // no destructor runs after a throw here
    throw;
  }
}

// A destructor must not let an exception out, as that would end the program, so a failed stop is
// swallowed.
PrivateCluster::~PrivateCluster() {
  try {
    run_script({QStringLiteral("stop"), dir_});
  } catch (const SpcError&) {
  }
}

void PrivateCluster::pause() { run_script({QStringLiteral("pause"), dir_}); }
void PrivateCluster::resume() { run_script({QStringLiteral("resume"), dir_}); }

E2eRelay::E2eRelay(const DatabaseConfig& db, int threads)
    : RelayChild(QStringLiteral(SPC_RELAY_EXE), db, QString::fromLatin1(E2E_RELAY_KEY), threads) {}

// Does not throw on an SpcError: a failed exchange leaves exchanged false and puts the error text
// in msg, so client threads can call this without a try block.
Answer post(const QString& url, const QString& action, const relay_client::Fields& fields,
            int timeout_s) {
  relay_client::Fields form{{QStringLiteral("action"), action},
                            {QStringLiteral("api_key"), QString::fromLatin1(E2E_RELAY_KEY)},
                            {QStringLiteral("test_mode"), QStringLiteral("true")}};
  form.insert(form.end(), fields.begin(), fields.end());
  Answer a;
  QElapsedTimer t;
  t.start();
  try {
    const relay_client::HttpResponse r =
        relay_client::post_form(url, form, timeout_s, HttpsTestServer::ca_file());
    // Set before the body is parsed: a reply that is not JSON still counts as exchanged, with ok
    // false and a msg such as "HTTP 502: " plus the first 200 bytes.
    a.exchanged = true;
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    a.ok = body.value(QStringLiteral("ok")).toBool();
    a.msg = body.value(QStringLiteral("msg")).toString();
    a.data = body.value(QStringLiteral("data")).toObject();
    if (body.isEmpty()) {
      a.msg = QStringLiteral("HTTP %1: %2").arg(r.status).arg(QString::fromUtf8(r.body.left(200)));
    }
  } catch (const SpcError& e) {
    a.msg = e.message();
  }
  a.elapsed = std::chrono::milliseconds(t.elapsed());
  return a;
}

Answer save(const QString& url, const QString& lot_no, const QString& values) {
  return post(url, QStringLiteral("save_measurement"),
              {{QStringLiteral("char_id"), 101},
               {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
               {QStringLiteral("worker_id"), QStringLiteral("op01")},
               {QStringLiteral("lot_no"), lot_no},
               {QStringLiteral("values"), values}});
}

// The id 101 and group DT must match what save() sends.
void add_test_char(const DatabaseConfig& db) {
  DbConnection c = DbConnection::open(db, 5);
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                        "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                        "VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'AUTO', 12, 0, 'Nm', 'Y')")
             .arg(db_manager::table_set(db, true).master));
}

// No row gives -1, which keeps an empty result apart from a count of 0; an SQL NULL reads as 0.
qint64 scalar(const DatabaseConfig& db, const QString& sql, const QVariantList& params) {
  DbConnection c = DbConnection::open(db, 5);
  QSqlQuery q = c.exec(sql, params);
  return q.next() ? q.value(0).toLongLong() : -1;
}

QHash<QString, qint64> lot_counts(const DatabaseConfig& db) {
  DbConnection c = DbConnection::open(db, 5);
  QSqlQuery q = c.exec(QStringLiteral("SELECT LOT_NO, COUNT(*) FROM %1 GROUP BY LOT_NO")
                           .arg(db_manager::table_set(db, true).group));
  QHash<QString, qint64> counts;
  while (q.next()) {
    counts.insert(q.value(0).toString(), q.value(1).toLongLong());
  }
  return counts;
}

// Counts both directions: one group row without a raw row and one raw row without its group give
// 2. The two queries run one after the other on separate connections, not on one snapshot, so call
// this when the writers have stopped.
qint64 partial_samples(const DatabaseConfig& db) {
  const auto t = db_manager::table_set(db, true);
  return scalar(db, QStringLiteral("SELECT COUNT(*) FROM %1 g LEFT JOIN %2 r ON r.GROUP_ID = g.GROUP_ID "
                                   "WHERE r.GROUP_ID IS NULL")
                        .arg(t.group, t.raw)) +
         scalar(db, QStringLiteral("SELECT COUNT(*) FROM %1 r LEFT JOIN %2 g ON g.GROUP_ID = r.GROUP_ID "
                                   "WHERE g.GROUP_ID IS NULL")
                        .arg(t.raw, t.group));
}

std::unique_ptr<TempDatabase> fresh_database(Engine engine, const QString& port) {
  if (port.isEmpty()) {
    return TempDatabase::create(engine);
  }
  // The target cluster is chosen through environment variables, set only around create() so that
  // later databases go to the shared cluster again. They belong to the whole process, so call this
  // before starting threads that use them.
  const QByteArray saved = qgetenv("SPC_TEST_PG_PORT");
  const QByteArray saved_host = qgetenv("SPC_TEST_PG_HOST");
  qputenv("SPC_TEST_PG_PORT", port.toUtf8());
  qputenv("SPC_TEST_PG_HOST", "127.0.0.1");
  std::unique_ptr<TempDatabase> db = TempDatabase::create(engine);
  qputenv("SPC_TEST_PG_PORT", saved);
  qputenv("SPC_TEST_PG_HOST", saved_host);
  return db;
}
