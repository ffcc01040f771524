#pragma once

#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// Traces of what the program deletes or changes on someone's behalf: a
// sample deleted because its cycle was measured again, and account changes.
// Each trace is written on the caller's connection, inside the caller's
// transaction, so it stands or falls with the deletion or the change.
//
// A missing trace table (a SQL Server whose administrator has not created
// it yet) is no reason to refuse the work: the trace is skipped and the
// missing table is reported once per table and run through the notice
// handler. Any other failure of the trace passes on, and the caller's
// transaction rolls back with it.
//
// Threads: any; the caller names the table set and the actor. The notice
// bookkeeping is shared and locked.
namespace audit_trail {

// Why a sample was deleted.
inline const QString REASON_REMEASURE = QStringLiteral("재측정");

// What happened to an account.
inline const QString ACTION_REGISTER = QStringLiteral("REGISTER");
inline const QString ACTION_STATUS = QStringLiteral("STATUS");
inline const QString ACTION_PASSWORD_RESET = QStringLiteral("PASSWORD_RESET");

// What happened to a characteristic: added or changed (one trace per
// field), a set of fixed control limits made or ended.
inline const QString ACTION_CHAR_ADD = QStringLiteral("CHAR_ADD");
inline const QString ACTION_CHAR_UPDATE = QStringLiteral("CHAR_UPDATE");
inline const QString ACTION_LIMIT_SET = QStringLiteral("LIMIT_SET");
inline const QString ACTION_LIMIT_END = QStringLiteral("LIMIT_END");

// The trace detail of a registration: name, product groups, admin flag.
QString registration_detail(const QString& user_name, const QString& prd_grp_1,
                            const QString& is_admin);

// Copies the group row and raw row of group_id in tables into the sample
// trail with the actor (empty: stored as NULL), the server's time,
// REASON_REMEASURE and the replacing sample.
void record_sample_replaced(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                            qint64 group_id, std::optional<qint64> replaced_by_group_id);

// The statement record_sample_replaced runs, for a caller that runs it
// within a statement of its own: its parameters are
// sample_replaced_params(actor), then those of replaced_by (an SQL
// expression for the replacing GROUP_ID), then the replaced GROUP_ID.
QString sample_replaced_insert(const SqlDialect& d, const db_manager::TableSet& tables, const QString& replaced_by);
QVariantList sample_replaced_params(const QString& actor);

// One account change of user_id by actor (empty: stored as NULL); detail
// never holds a password or digest.
void record_account_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                           const QString& user_id, const QString& action,
                           const QString& detail = QString());

// One change of characteristic char_id by actor: the field with its value
// before and after (empty: none), and why.
void record_char_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor, int char_id,
                        const QString& action, const QString& field, const QString& before,
                        const QString& after, const QString& reason);

// Called once per missing table and run, after the text has been built;
// the default writes the text to standard error. The handler runs on the
// thread of the service call (the client's user-interface thread), inside
// the caller's open transaction: it should queue anything that waits.
using MissingTableNotice = std::function<void(const QString& table, const QString& text)>;
void set_missing_table_notice(MissingTableNotice notice);

// Passes text to the notice handler, the first time only for this table.
void report_missing_table(const QString& table, const QString& text);

// The operator's text for a missing trace table.
QString missing_table_text(const QString& table);

// Forgets which tables were reported (tests).
void reset_missing_table_notices();

// One line of the trail, for listings.
struct Entry {
  QString audit_dt;  // YYYY-MM-DD HH:MM:SS
  QString kind;      // "SAMPLE", "ACCOUNT" or "CHAR"
  QString actor_id;
  QString action;    // REASON_REMEASURE or one of the ACTION_ values
  QString subject;   // GROUP_ID of the deleted sample, the account's USER_ID, or the CHAR_ID
  QString detail;    // the deleted sample's values, the account change, or the field's change and reason
};

// The trail of one table set, oldest first, from since (YYYY-MM-DD, the
// server's local date) on when given. Throws DbError.
QList<Entry> load(DbConnection& conn, const db_manager::TableSet& tables,
                  const QString& since = QString());

}  // namespace audit_trail
