#pragma once

#include "store/db_manager.h"

#include <QString>

class DbConnection;

// Account changes beyond the operator table's own columns, shared by the
// client's direct route and the relay: the name, groups and administrator
// flag of an account, its own password change, and whether its password
// must be changed at the next login. That last fact lives in a table of
// ours (TableSet::password_change: one row per account that must change),
// so the operator table keeps exactly its columns. While that table is
// missing, logins never ask for a change and the program says so once
// (audit_trail::report_missing_table).
//
// Every function runs its statements on the given connection, inside the
// caller's transaction where there is one, and throws SpcError (a refusal
// with the operator's text) or DbError.
namespace account_changes {

// The account must choose a new password at its next login (after a
// registration or a reset).
void require_password_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id);

// Whether it must; false while the table is missing.
bool password_change_required(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id);

// The account's own change of its password, given as digests: refused
// ("현재 비밀번호가 올바르지 않습니다.") unless current_digest is the stored
// one of an active account, and when the new one is the current one. Clears
// the requirement and traces the change by the account itself.
void change_password(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id,
                     const QString& current_digest, const QString& new_digest);

// Name, product groups and administrator flag of an account, traced with
// the actor; refused for an account that does not exist.
void update_user(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                 const QString& user_id, const QString& user_name, const QString& prd_grp_1,
                 const QString& is_admin);

// The trace action of update_user and of change_password.
inline const QString ACTION_EDIT = QStringLiteral("EDIT");
inline const QString ACTION_PASSWORD_CHANGE = QStringLiteral("PASSWORD_CHANGE");

}  // namespace account_changes
