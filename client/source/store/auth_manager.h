#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Passwords, the logged-in operator and the checks an account call passes
// before it reaches a database or the relay (both data stores run the same
// ones, with the same texts). The account services themselves are the
// stores' (data_store.h).
//
// Threads: any; a Session belongs to whoever holds it.
namespace auth_manager {

// SHA-256 of the UTF-8 bytes, 64 lower-case hex characters.
QString hash_password(const QString& password);

// The operator's text when a login lacks its id or password, else null.
std::optional<QString> check_login_fields(const QString& user_id, const QString& password);

// The operator's text when a registration lacks its id, name or password,
// or one of them or the product groups is longer than its column, else
// null.
std::optional<QString> check_registration_fields(const QString& user_id, const QString& user_name,
                                                 const QString& password,
                                                 const QString& prd_grp_1 = QString());

// The operator's text when an account's name is empty, or its name or
// product groups are longer than their columns, else null.
std::optional<QString> check_account_fields(const QString& user_name, const QString& prd_grp_1);

// The operator's text when a new password of the operator's own cannot be
// used (empty, as for a registration, or the current one), else null.
std::optional<QString> check_new_password(const QString& current_password, const QString& new_password);

// The logged-in operator, as the windows keep it.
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

}  // namespace auth_manager
