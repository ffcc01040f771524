#include "store/db_connection.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>

// The ODBC headers take their base types (HWND, INT64, ULONG_PTR) from
// <windows.h> on Windows and do not include it themselves.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <optional>

namespace {

QAtomicInteger<quint64> g_connection_counter;

// The statements each open PostgreSQL connection (by connection name) has
// run through exec_planned: once (run as it is), or prepared on its server.
enum class Planned { RunOnce, Prepared };
struct PreparedStatements {
  QMutex mutex;
  QHash<QString, QHash<QString, Planned>> by_connection;
};

PreparedStatements& prepared_statements() {
  static PreparedStatements p;
  return p;
}

// The statement with its '?' placeholders numbered $1, $2 ... (none is
// inside a quoted literal or name).
QString numbered_placeholders(const QString& sql) {
  QString out;
  out.reserve(sql.size() + 32);
  int n = 0;
  QChar quote;
  for (const QChar c : sql) {
    if (!quote.isNull()) {
      if (c == quote) {
        quote = QChar();
      }
      out += c;
    } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      quote = c;
      out += c;
    } else if (c == QLatin1Char('?')) {
      out += QLatin1Char('$') + QString::number(++n);
    } else {
      out += c;
    }
  }
  return out;
}

QString parameter_type(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return QStringLiteral("bigint");
    case QMetaType::Double:
    case QMetaType::Float:
      return QStringLiteral("double precision");
    case QMetaType::QDateTime:
      return QStringLiteral("timestamp");
    case QMetaType::Bool:
      return QStringLiteral("boolean");
    default:
      return QStringLiteral("text");
  }
}

// SQLSTATE of the first diagnostic record of an ODBC statement. The ODBC
// plugin keeps only the text and the native code in QSqlError, so the state
// is read from the statement handle before anything resets it.
QString odbc_sqlstate(const QSqlQuery& query) {
  const QSqlResult* result = query.result();
  if (result == nullptr) {
    return {};
  }
  const QVariant h = result->handle();
  if (!h.isValid() || h.metaType().sizeOf() != sizeof(SQLHANDLE)) {
    return {};
  }
  SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData());
  if (stmt == nullptr) {
    return {};
  }
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR text[2];
  SQLSMALLINT text_len = 0;
  const SQLRETURN r =
      SQLGetDiagRecA(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof(text), &text_len);
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    return {};
  }
  return QString::fromLatin1(reinterpret_cast<const char*>(state), 5);
}

bool is_integrity(Engine engine, const QString& sqlstate, const QString& native) {
  if (engine == Engine::Sqlite) {
    // SQLITE_CONSTRAINT (19) and its extended codes (2067 unique, 1555
    // primary key, 787 foreign key, ...).
    bool ok = false;
    const int code = native.toInt(&ok);
    return ok && (code & 0xff) == 19;
  }
  // ODBC: class 23 is "integrity constraint violation" (SQL Server gives
  // 23000, psqlODBC the PostgreSQL state 23505, 23503, ...).
  return sqlstate.startsWith(QLatin1String("23"));
}

const QString kConnectionLost =
    QStringLiteral("데이터베이스 연결이 끊어졌습니다. 연결이 복구된 뒤 다시 시도하세요.");

// What psqlODBC says, without a class 08 state, when it finds its
// connection gone: the server ended it ("terminating connection due to
// administrator command", a restart), the driver lost it before a statement
// ("The connection has been lost; Error while preparing parameters"), or the
// savepoint it sets before each statement of a transaction could not be
// set ("internal SAVEPOINT failed").
const char* const kLostConnectionTexts[] = {"connection has been lost", "terminating connection",
                                            "internal SAVEPOINT failed"};

bool connection_lost(const QString& sqlstate, const QString& text) {
  if (sqlstate.startsWith(QLatin1String("08"))) {
    return true;
  }
  for (const char* t : kLostConnectionTexts) {
    if (text.contains(QLatin1String(t), Qt::CaseInsensitive)) {
      return true;
    }
  }
  return false;
}

// Whether the ODBC driver has seen its connection to the server break.
bool odbc_connection_dead(const QSqlDatabase& db) {
  const QVariant h = db.driver() != nullptr ? db.driver()->handle() : QVariant();
  if (!h.isValid() || h.metaType().sizeOf() != sizeof(SQLHANDLE)) {
    return false;
  }
  SQLHANDLE dbc = *static_cast<const SQLHANDLE*>(h.constData());
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (dbc == nullptr || !SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
    return false;
  }
  return dead == SQL_CD_TRUE;
}

QString error_text(const QSqlError& e) {
  QString t = e.text().trimmed();
  return t.isEmpty() ? QStringLiteral("알 수 없는 데이터베이스 오류") : t;
}

// A failed BEGIN or COMMIT: the connection's error carries no SQLSTATE, so
// a connection the driver knows to be dead is named as such (08S01).
DbError transaction_error(const QSqlDatabase& db) {
  const QSqlError e = db.lastError();
  const bool dead = db.driverName() == QLatin1String("QODBC") && odbc_connection_dead(db);
  const QString state = dead ? QStringLiteral("08S01") : QString();
  return DbError(connection_lost(state, error_text(e)) ? kConnectionLost + QLatin1Char('\n') + error_text(e)
                                                       : error_text(e),
                 false, state, e.nativeErrorCode());
}

QString odbc_string(const DatabaseConfig& cfg) {
  // Field order and form as the SQL Server driver expects them; the values
  // are inserted as they stand in config.ini.
  if (cfg.engine == Engine::MsSql) {
    return QStringLiteral(
               "DRIVER={%1};SERVER=%2;DATABASE=%3;UID=%4;PWD=%5;TrustServerCertificate=%6;"
               "Encrypt=%7;Network Library=DBMSSOCN;")
        .arg(cfg.driver, cfg.server, cfg.database, cfg.username, cfg.password, cfg.trust_cert,
             cfg.encrypt);
  }
  // Protocol 7.4-2: a failed statement is rolled back on its own and the
  // transaction goes on, as on SQL Server (PostgreSQL itself would abort the
  // whole transaction). UseServerSidePrepare=0: the driver binds parameters
  // into the statement text itself (quoted as literals) and sends it with the
  // savepoint it needs in one message, instead of a prepare, an execute and a
  // deallocate of its own each: a save's round trips fall by half. CommLog and Debug off: no per-connection driver
  // logs whatever the driver's defaults say. (psqlODBC still writes one
  // line when the last open connection of a process closes while its entry
  // in odbcinst.ini says CommLog=1, as Debian's does; only that entry can
  // switch it off.)
  return QStringLiteral(
             "DRIVER={%1};SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD=%6;Protocol=7.4-2;UseServerSidePrepare=0;CommLog=0;Debug=0;")
      .arg(cfg.driver, cfg.server, cfg.port, cfg.database, cfg.username, cfg.password);
}

}  // namespace

DbError::DbError(const QString& message, bool integrity_violation, QString sqlstate,
                 QString native_code)
    : SpcError(message),
      integrity_violation_(integrity_violation),
      sqlstate_(std::move(sqlstate)),
      native_code_(std::move(native_code)) {}

QString odbc_connection_string(const DatabaseConfig& cfg) { return odbc_string(cfg); }

DbConnection DbConnection::open(const DatabaseConfig& cfg, int login_timeout_s) {
  const QString name = QStringLiteral("spc_conn_%1").arg(g_connection_counter.fetchAndAddRelaxed(1));
  DbConnection conn(name, cfg.engine);
  {
    QSqlDatabase db;
    if (cfg.engine == Engine::Sqlite) {
      if (!QFileInfo::exists(cfg.path)) {
        // Opening would silently create an empty database.
        throw DbError(QStringLiteral("데이터베이스 파일이 없습니다: %1").arg(cfg.path), false,
                      QStringLiteral("08001"), {});
      }
      db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(cfg.path);
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(login_timeout_s * 1000));
    } else {
      db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
      db.setDatabaseName(odbc_string(cfg));
      db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(login_timeout_s));
    }
    if (!db.isValid()) {
      throw DbError(QStringLiteral("데이터베이스 드라이버를 불러올 수 없습니다: %1")
                        .arg(cfg.engine == Engine::Sqlite ? QStringLiteral("QSQLITE")
                                                          : QStringLiteral("QODBC")),
                    false, {}, {});
    }
    if (!db.open()) {
      // 08001: the client could not establish the connection.
      const QSqlError e = db.lastError();
      throw DbError(error_text(e), false, QStringLiteral("08001"), e.nativeErrorCode());
    }
  }
  if (cfg.engine == Engine::Sqlite) {
    conn.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
  }
  return conn;
}

DbConnection DbConnection::adopt(QSqlDriver* driver, Engine engine) {
  const QString name = QStringLiteral("spc_conn_%1").arg(g_connection_counter.fetchAndAddRelaxed(1));
  DbConnection conn(name, engine);
  QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
  if (!db.open()) {
    throw DbError(error_text(db.lastError()), false, QStringLiteral("08001"), {});
  }
  return conn;
}

DbConnection DbConnection::borrow(const DbConnection& owner, std::function<void()> release) {
  DbConnection conn(owner.name_, owner.engine());
  conn.release_ = std::move(release);
  return conn;
}

DbConnection::DbConnection(DbConnection&& other) noexcept
    : name_(std::move(other.name_)), dialect_(other.dialect_), release_(std::move(other.release_)) {
  other.name_.clear();
  other.release_ = nullptr;
}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    dialect_ = other.dialect_;
    release_ = std::move(other.release_);
    other.name_.clear();
    other.release_ = nullptr;
  }
  return *this;
}

bool DbError::is_missing_table() const {
  return sqlstate_ == QLatin1String("42S02") || sqlstate_ == QLatin1String("42P01") ||
         message().contains(QLatin1String("no such table"));
}

bool DbError::is_connection_failure() const { return connection_lost(sqlstate_, message()); }

DbConnection::~DbConnection() { close(); }

QSqlDatabase DbConnection::database() const { return QSqlDatabase::database(name_, false); }

void DbConnection::close() noexcept {
  if (name_.isEmpty()) {
    return;
  }
  if (release_) {
    // A borrowed handle: the owner keeps the connection.
    const std::function<void()> release = std::move(release_);
    release_ = nullptr;
    name_.clear();
    release();
    return;
  }
  {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (db.isOpen()) {
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(name_);
  {
    PreparedStatements& p = prepared_statements();
    const QMutexLocker lock(&p.mutex);
    p.by_connection.remove(name_);
  }
  name_.clear();
}

QSqlQuery DbConnection::exec_planned(const QString& sql, const QVariantList& params) {
  if (engine() != Engine::PostgreSql) {
    return exec(sql, params);
  }
  QStringList types;
  for (const QVariant& v : params) {
    types << parameter_type(v);
  }
  // The name stands for the text and the parameters' types.
  const QString key = sql + QLatin1Char('\n') + types.join(QLatin1Char(','));
  const QString name =
      QStringLiteral("spc_") +
      QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
  const auto prepare = [&] {
    try {
      exec(QStringLiteral("PREPARE %1%2 AS %3")
               .arg(name,
                    types.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(types.join(QStringLiteral(", "))),
                    numbered_placeholders(sql)));
    } catch (const DbError& e) {
      // 42P05: prepared already (by this connection, under a name it forgot).
      if (e.sqlstate() != QLatin1String("42P05")) {
        throw;
      }
    }
    PreparedStatements& p = prepared_statements();
    const QMutexLocker lock(&p.mutex);
    p.by_connection[name_].insert(name, Planned::Prepared);
  };
  std::optional<Planned> state;
  {
    PreparedStatements& p = prepared_statements();
    const QMutexLocker lock(&p.mutex);
    QHash<QString, Planned>& mine = p.by_connection[name_];
    const auto it = mine.constFind(name);
    if (it != mine.cend()) {
      state = *it;
    } else {
      mine.insert(name, Planned::RunOnce);
    }
  }
  if (!state) {
    // A connection that runs it once (opened for one change) does not pay
    // for the PREPARE: that comes with the second run.
    return exec(sql, params);
  }
  const bool known = *state == Planned::Prepared;
  if (!known) {
    prepare();
  }
  QStringList marks;
  for (qsizetype i = 0; i < params.size(); ++i) {
    marks << QStringLiteral("?");
  }
  const QString execute = marks.isEmpty() ? QStringLiteral("EXECUTE %1").arg(name)
                                          : QStringLiteral("EXECUTE %1(%2)").arg(name, marks.join(QStringLiteral(", ")));
  if (!known) {
    return exec(execute, params);
  }
  try {
    return exec(execute, params);
  } catch (const DbError& e) {
    // 26000: the server no longer has it (a connection opened anew under
    // the same handle); prepared again once.
    if (e.sqlstate() != QLatin1String("26000")) {
      throw;
    }
  }
  prepare();
  return exec(execute, params);
}

QSqlQuery DbConnection::exec(const QString& sql, const QVariantList& params) {
  QSqlQuery q(database());
  q.setForwardOnly(true);
  const auto fail = [&](const QSqlError& e) {
    const QString state = engine() == Engine::Sqlite ? QString() : odbc_sqlstate(q);
    const QString native = e.nativeErrorCode();
    QString text = error_text(e);
    if (connection_lost(state, text)) {
      // Connection exception (SQL Server and psqlODBC both give 08S01 when
      // the server goes away, psqlODBC also the texts above): the driver's
      // text alone is a screenful of English; the operator reads what
      // happened first.
      text = kConnectionLost + QLatin1Char('\n') + text;
    }
    throw DbError(text, is_integrity(engine(), state, native), state, native);
  };
  if (!q.prepare(sql)) {
    fail(q.lastError());
  }
  for (const QVariant& p : params) {
    q.addBindValue(p);
  }
  if (!q.exec()) {
    fail(q.lastError());
  }
  return q;
}

void DbConnection::begin() {
  if (engine() == Engine::Sqlite) {
    // Take the write lock at the start: a deferred transaction that reads
    // first and writes later fails at once when another writer got in
    // between, instead of waiting for the busy time-out.
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    return;
  }
  QSqlDatabase db = database();
  if (!db.transaction()) {
    throw transaction_error(db);
  }
}

void DbConnection::commit() {
  QSqlDatabase db = database();
  if (!db.commit()) {
    throw transaction_error(db);
  }
  // psqlODBC answers a commit with success without sending it when it lost
  // the connection earlier in the transaction (it no longer counts itself
  // in one): the server then threw the work away. A connection that is
  // dead right after the commit never delivered a confirmed COMMIT.
  if (engine() != Engine::Sqlite && odbc_connection_dead(db)) {
    throw DbError(kConnectionLost + QStringLiteral("\n작업이 저장되지 않았습니다 (커밋이 서버에 전달되지 않음)."),
                  false, QStringLiteral("08S01"), {});
  }
}

void DbConnection::rollback() noexcept {
  QSqlDatabase db = database();
  if (db.isOpen()) {
    db.rollback();
  }
}

Transaction::Transaction(DbConnection& conn) : conn_(conn) { conn_.begin(); }

Transaction::~Transaction() {
  if (open_) {
    conn_.rollback();
  }
}

void Transaction::commit() {
  conn_.commit();
  open_ = false;
}

QVariant null_number() { return QVariant(QMetaType::fromType<double>()); }

QVariant null_text() { return QVariant(QMetaType::fromType<QString>()); }

QVariant number_or_null(const std::optional<double>& v) {
  return v ? QVariant(*v) : null_number();
}
