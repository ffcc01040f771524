/*
 * Hashes passwords, checks the input of account forms and holds the state of the logged-in
 * operator. The checks return the first refusal text or nullopt and touch neither a database nor
 * the session, so a caller runs them before its store call.
 */
#include "store/auth_manager.h"

#include "store/field_widths.h"

#include <QCryptographicHash>

#include <utility>

namespace auth_manager {

QString hash_password(const QString& password) {
  // The digest depends on the password alone, so equal passwords give equal text;
  // account_changes::change_password relies on this when it compares digests in SQL and with each
  // other.
  return QString::fromLatin1(
      QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> check_login_fields(const QString& user_id, const QString& password) {
  if (user_id.isEmpty() || password.isEmpty()) {
    return QStringLiteral("아이디와 비밀번호를 입력하세요.");
  }
  return std::nullopt;
}

std::optional<QString> check_registration_fields(const QString& user_id, const QString& user_name,
                                                 const QString& password, const QString& prd_grp_1) {
  if (user_id.isEmpty() || user_name.isEmpty() || password.isEmpty()) {
    return QStringLiteral("아이디, 성명, 비밀번호는 필수입니다.");
  }
  const QString refusal = field_widths::too_long(user_id, field_widths::USER_ID);
  if (!refusal.isEmpty()) {
    return refusal;
  }
  // The name and group rules are shared with the editing of an account, so both refuse the same
  // input.
  return check_account_fields(user_name, prd_grp_1);
}

std::optional<QString> check_account_fields(const QString& user_name, const QString& prd_grp_1) {
  if (user_name.isEmpty()) {
    return QStringLiteral("성명은 필수입니다.");
  }
  for (const auto& [value, width] :
       {std::pair{user_name, field_widths::USER_NAME}, std::pair{prd_grp_1, field_widths::USER_GROUPS}}) {
    const QString refusal = field_widths::too_long(value, width);
    if (!refusal.isEmpty()) {
      return refusal;
    }
  }
  return std::nullopt;
}

std::optional<QString> check_new_password(const QString& current_password, const QString& new_password) {
  if (new_password.isEmpty()) {
    return QStringLiteral("새 비밀번호를 입력하세요.");
  }
  if (new_password == current_password) {
    return QStringLiteral("현재 비밀번호와 다른 새 비밀번호를 입력하세요.");
  }
  return std::nullopt;
}

void Session::login(const QString& id, const QString& name, const QString& prd_grp_1_raw,
                    const QString& admin) {
  user_id = id;
  user_name = name;
  // Clearing first keeps a second login from adding to the previous operator's groups. Blank
  // pieces are dropped: " A1, ,B2" gives A1 and B2, and an empty text gives no groups.
  prd_grp_1.clear();
  for (const QString& piece : prd_grp_1_raw.split(QLatin1Char(','))) {
    const QString code = piece.trimmed();
    if (!code.isEmpty()) {
      prd_grp_1.append(code);
    }
  }
  is_admin = admin == QLatin1String("Y");
  logged_in = true;
}

void Session::logout() {
  user_id.clear();
  user_name.clear();
  prd_grp_1.clear();
  is_admin = false;
  logged_in = false;
}

}  // namespace auth_manager
