#pragma once

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>

#include <functional>

// A stand-in for SQL Server behind the Qt SQL driver seam: the store talks
// to it as to the mssql engine (its statements rendered in the SQL Server
// forms), each statement is handed to a sink exactly as the store sent it,
// and then carried out on a SQLite database after the SQL Server forms the
// dialect renders are turned into SQLite's, so that the store reads real
// rows and goes down its real paths. A SQL Server form this does not know
// leaves the statement as it is, and SQLite refuses it: the store call
// fails. All its connections share the one SQLite connection given.
class MssqlRehearsalDriver : public QSqlDriver {
 public:
  using Sink = std::function<void(const QString& statement)>;
  MssqlRehearsalDriver(QSqlDatabase sqlite, Sink sink);

  bool hasFeature(DriverFeature feature) const override;
  bool open(const QString& db, const QString& user, const QString& password, const QString& host,
            int port, const QString& options) override;
  void close() override;
  QSqlResult* createResult() const override;
  bool beginTransaction() override;
  bool commitTransaction() override;
  bool rollbackTransaction() override;

  // The SQLite form of a statement in the SQL Server forms; *identity is set
  // when it ended in "; SELECT SCOPE_IDENTITY()" (dropped from the result).
  static QString to_sqlite(const QString& statement, bool* identity);

  QSqlDatabase sqlite() const { return sqlite_; }
  void capture(const QString& statement) const { sink_(statement); }

 private:
  QSqlDatabase sqlite_;
  Sink sink_;
};
