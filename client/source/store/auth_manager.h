#pragma once

#include "store/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Passwords, the logged-in operator's session and the operator accounts.
// Every operation runs on the database or, in relay mode, through the relay;
// none of them throws: failures come back as (false, message) or an empty
// list.
namespace auth_manager {

using Result = std::pair<bool, QString>;

// SHA-256 of the UTF-8 bytes, 64 lower-case hex characters.
QString hash_password(const QString& password);

// The logged-in operator. There is exactly one, for the whole run.
class Session {
 public:
  QString user_id;
  QString user_name;
  QStringList prd_grp_1;
  bool is_admin = false;
  bool logged_in = false;

  // prd_grp_1_raw: comma-separated codes (null text: none); is_admin: "Y".
  void login(const QString& user_id, const QString& user_name, const QString& prd_grp_1_raw,
             const QString& is_admin);
  void logout();
};

Session& get_session();

Result authenticate(const QString& user_id, const QString& password);
Result register_user(const QString& user_id, const QString& user_name, const QString& password,
                     const QString& prd_grp_1, const QString& is_admin);
Result update_user_status(const QString& user_id, const QString& is_active);
Result reset_password(const QString& user_id, const QString& new_password);
QList<UserRecord> get_all_users();

}  // namespace auth_manager
