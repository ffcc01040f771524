#pragma once

#include "configuration/app_config.h"

#include <QStringList>

class DbConnection;

// The table definitions of the embedded and PostgreSQL engines (db/*.sql,
// compiled in). SQL Server tables are created by the database
// administrator, never by the program.
namespace db_schema {

// The statements that create one table set: suffix "" (live) or "_TEST".
// Throws SpcError for SQL Server.
QStringList statements(const DatabaseConfig& cfg, const QString& suffix);

// The statements of a schema file (a Qt resource): {S} becomes the suffix,
// {P} the PostgreSQL schema; comment lines dropped; split at the ';' that
// ends a line. Throws SpcError when the resource cannot be read.
QStringList statements_from(const QString& resource, const DatabaseConfig& cfg,
                            const QString& suffix);

// Creates the live and the _TEST tables where they do not exist yet, in one
// transaction.
void create(DbConnection& conn, const DatabaseConfig& cfg);

// Creates the web pages' sign-in tables (SPC_WEB_SESSION, SPC_WEB_SIGNIN)
// where they do not exist yet, taking turns with other programs as create()
// does; nothing else. Throws SpcError for SQL Server, DbError on a database
// failure.
void create_web_signin(DbConnection& conn, const DatabaseConfig& cfg);

// Creates the Gage R&R study tables (relay/sql/*.sql, live and _TEST)
// where they do not exist yet, in one transaction. Several programs may do
// so at once on a new database (relays started together): they take turns.
// Throws SpcError for SQL Server, DbError on a database failure.
void create_studies(DbConnection& conn, const DatabaseConfig& cfg);

// Creates an empty SQLite database file readable and writable by its owner
// only (0600), and the folders above it that are missing, open to their
// owner only (0700): the file holds password and PIN digests. An existing
// file is left as it is. Throws SpcError.
void create_sqlite_file(const QString& path);

}  // namespace db_schema
