/*
 * Exercises the connection layer on SQLite and PostgreSQL: transactions, the classification of
 * errors, the SQL pieces each dialect supplies, and failures to open. The parameterised fixture
 * creates a database for each test, and count() reads it over a connection of its own, so the
 * transaction tests see what was really committed once their scope has closed. Those tests declare
 * the Transaction after its DbConnection, so it is destroyed first and can still roll back. The
 * tests outside the fixture build DbError values by hand or open a target that cannot serve them.
 */
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/temp_database.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Readable test names under CTest.
void PrintTo(Engine e, std::ostream* os) { *os << engine_name(e).toStdString(); }

namespace {

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = TempDatabase::create(GetParam());
    tables_ = db_manager::table_set(db_->db(), true);
  }

  DbConnection open() { return DbConnection::open(db_->db(), 5); }

  // Returns -1 when no row comes back, so an unreadable count cannot pass for an empty table.
  int count(const QString& table) {
    DbConnection c = open();
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    return q.next() ? q.value(0).toInt() : -1;
  }

  // The table name and the dialect's current-time expression are put into the SQL text, while the
  // question marks are bound in order. MEMO gets an empty string and PROD a NULL;
  // DialectPiecesWork relies on that NULL. The dialect shapes the INSERT to hand back GROUP_ID, so
  // the id has to be read from this same query.
  qint64 insert_group(DbConnection& c, const QString& lot) {
    QSqlQuery q = c.exec(
        c.dialect().insert_returning_identity(
            QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, MEMO, "
                           "PRD_GRP_1, PROD) VALUES (?, %2, ?, ?, ?, ?, ?)")
                .arg(tables_.group, c.dialect().now()),
            QStringLiteral("GROUP_ID")),
        {QStringLiteral("2026-12-15"), lot, QStringLiteral("op01"), QString(""),
         QStringLiteral("DT"), null_text()});
    return c.dialect().read_identity(q);
  }

  std::unique_ptr<TempDatabase> db_;
  db_manager::TableSet tables_;
};

TEST_P(EngineTest, RolledBackTransactionLeavesNothing) {
  {
    DbConnection c = open();
    Transaction tx(c);
    const qint64 id = insert_group(c, QStringLiteral("DT-20261215-01"));
    EXPECT_GT(id, 0);
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, "
                          "REP_VAL) VALUES (?, ?, ?, %2, ?, ?)")
               .arg(tables_.raw, c.dialect().now()),
           {id, 101, QStringLiteral("2026-12-15"), 1.5, 1.5});
    // No commit: leaving the scope rolls back.
  }
  EXPECT_EQ(count(tables_.group), 0);
  EXPECT_EQ(count(tables_.raw), 0);

  {
    // The counterpart of the block above: the same insert with a commit stays, so the zero counts
    // come from the rollback and not from an insert that has no effect.
    DbConnection c = open();
    Transaction tx(c);
    insert_group(c, QStringLiteral("DT-20261215-01"));
    tx.commit();
  }
  EXPECT_EQ(count(tables_.group), 1);
}

TEST_P(EngineTest, ErrorInsideTransactionRollsBackEarlierStatements) {
  {
    DbConnection c = open();
    try {
      // Declared inside the try block, so the exception destroys it, and rolls back, before the
      // catch body runs.
      Transaction tx(c);
      insert_group(c, QStringLiteral("L1"));
      c.exec(QStringLiteral("INSERT INTO %1 (NO_SUCH_COLUMN) VALUES (1)").arg(tables_.raw));
      tx.commit();
      FAIL() << "the bad insert did not fail";
    } catch (const DbError& e) {
      // An unknown column is a fault of the statement, not a broken constraint.
      EXPECT_FALSE(e.is_integrity_violation()) << e.message().toStdString();
      EXPECT_FALSE(e.message().isEmpty());
    }
  }
  EXPECT_EQ(count(tables_.group), 0);
}

TEST_P(EngineTest, IntegrityViolationsAreRecognised) {
  // No Transaction is opened in this test. PostgreSQL refuses further statements in a transaction
  // once one has failed, so the later checks would meet that error instead of their own.
  DbConnection c = open();
  const QString insert_user =
      QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, IS_ADMIN, IS_ACTIVE) "
                     "VALUES (?, ?, ?, 'N', 'Y')")
          .arg(tables_.user);
  c.exec(insert_user, {QStringLiteral("op01"), QStringLiteral("김작업"), QStringLiteral("x")});
  try {
    c.exec(insert_user, {QStringLiteral("op01"), QStringLiteral("다른"), QStringLiteral("y")});
    FAIL() << "duplicate USER_ID accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_integrity_violation()) << e.message().toStdString();
  }

  const QString insert_ref =
      QStringLiteral("INSERT INTO %1 (PROD, CHAR_ID, REF_VAL, REG_DT) VALUES (?, ?, ?, %2)")
          .arg(tables_.wref, c.dialect().now());
  c.exec(insert_ref, {QStringLiteral("P-100"), 106, 10.0});
  // The same PROD with another CHAR_ID is accepted, which shows that the key is the pair: the
  // insert of (P-100, 106) below fails for repeating both.
  c.exec(insert_ref, {QStringLiteral("P-100"), 107, 10.0});
  try {
    c.exec(insert_ref, {QStringLiteral("P-100"), 106, 11.0});
    FAIL() << "duplicate (PROD, CHAR_ID) accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_integrity_violation()) << e.message().toStdString();
  }

  // SQLite enforces foreign keys only on connections that have them switched on, so for that
  // engine this also checks how open() sets up the connection.
  try {
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT) "
                          "VALUES (?, 1, '2026-12-15', %2)")
               .arg(tables_.raw, c.dialect().now()),
           {987654});
    FAIL() << "raw row without its group accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_integrity_violation()) << e.message().toStdString();
  }

  try {
    c.exec(QStringLiteral("SELECT * FROM %1_NOPE").arg(tables_.user));
    FAIL() << "missing table accepted";
  } catch (const DbError& e) {
    EXPECT_FALSE(e.is_integrity_violation());
  }
}

TEST_P(EngineTest, DialectPiecesWork) {
  DbConnection c = open();
  const qint64 a = insert_group(c, QStringLiteral("A"));
  const qint64 b = insert_group(c, QStringLiteral("B"));
  insert_group(c, QStringLiteral("C"));
  EXPECT_GT(b, a);

  // The text handed over starts at the column list; the dialect adds SELECT and the row limit. Of
  // A, B and C in descending id order, a limit of 2 leaves C and B, and each NULL PROD reads as a
  // dash.
  QSqlQuery top = c.exec(c.dialect().select_top(
      2, QStringLiteral("LOT_NO, %1 FROM %2 ORDER BY GROUP_ID DESC")
             .arg(c.dialect().isnull(QStringLiteral("PROD"), QStringLiteral("'-'")),
                  tables_.group)));
  QStringList lots;
  while (top.next()) {
    lots << top.value(0).toString();
    EXPECT_EQ(top.value(1).toString(), QStringLiteral("-"));
  }
  EXPECT_EQ(lots, (QStringList{QStringLiteral("C"), QStringLiteral("B")}));

  // REG_DT and LAST_LOGIN are both left out: the first gets its value from the table's default,
  // the second stays NULL.
  c.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD) VALUES ('u', 'n', 'p')")
             .arg(tables_.user));
  QSqlQuery dt = c.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(c.dialect().datetime_text(QStringLiteral("REG_DT")),
                                 c.dialect().datetime_text(QStringLiteral("LAST_LOGIN")),
                                 tables_.user));
  ASSERT_TRUE(dt.next());
  // Both engines have to give the same text, to the second, with no fraction or time zone.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                  .match(dt.value(0).toString())
                  .hasMatch())
      << dt.value(0).toString().toStdString();
  // Formatting must keep NULL as NULL and not turn it into an empty text.
  EXPECT_TRUE(dt.value(1).isNull());
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest,
                         ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           // Used in the test names, where GoogleTest allows just letters, digits
                           // and underscores.
                           return engine_name(i.param).toStdString();
                         });

// Every way a driver says its connection is gone counts as a connection
// failure (an outage, not an error of the statement); nothing else does.
TEST(DbConnection, ConnectionClassFailuresAreToldApart) {
  struct Case {
    const char* sqlstate;
    const char* text;
    bool connection;
  };
  // A state of class 08 is enough by itself. HY000 is a general error and an empty state says
  // nothing, so there the text decides: a lost connection counts, while a serialization conflict
  // or a locked database does not. The row with a capital T shows that letter case is ignored.
  const Case cases[] = {
      {"08001", "could not connect to server", true},
      {"08S01", "Communication link failure", true},
      {"HY000", "The connection has been lost;\nError while preparing parameters", true},
      {"57P01", "FATAL:  terminating connection due to administrator command", true},
      {"", "FATAL:  Terminating connection due to administrator command", true},
      {"HY000", "internal SAVEPOINT failed", true},
      {"", "Error while executing the query; internal SAVEPOINT failed", true},
      {"23505", "duplicate key value violates unique constraint", false},
      {"42P01", "relation \"x\" does not exist", false},
      {"22003", "numeric field overflow", false},
      {"HY000", "could not serialize access", false},
      {"", "database is locked", false},
  };
  for (const Case& c : cases) {
    const DbError e(QString::fromUtf8(c.text), false, QString::fromLatin1(c.sqlstate), {});
    EXPECT_EQ(e.is_connection_failure(), c.connection) << c.sqlstate << " " << c.text;
  }
}

TEST(DbConnection, MissingSqliteFileIsAnErrorAndIsNotCreated) {
  QTemporaryDir dir;
  DatabaseConfig db;
  db.engine = Engine::Sqlite;
  db.path = dir.filePath(QStringLiteral("nothere.sqlite"));
  // The folder exists and just the file is absent, the case in which SQLite by default would
  // create an empty database.
  EXPECT_THROW(DbConnection::open(db, 1), DbError);
  EXPECT_FALSE(QFileInfo::exists(db.path));
}

// A server that accepts TCP connections and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one, which getsockname reads back
    // below. Since accept is not called, clients connect through the listen backlog and then wait
    // for an answer.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(DbConnection, LoginTimeoutBoundsASilentServer) {
  SilentListener silent;
  DatabaseConfig db = test_cluster_config();
  db.server = QStringLiteral("127.0.0.1");
  db.port = QString::number(silent.port());
  QElapsedTimer t;
  t.start();
  EXPECT_THROW(DbConnection::open(db, 2), DbError);
  // The limit given to open() is 2 seconds; the wider bound leaves room for a slow machine yet
  // still catches an open that waits on the silent server without end.
  EXPECT_LT(t.elapsed(), 8000);
}

}  // namespace
