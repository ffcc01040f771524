/*
 * Checks logins and account administration on the direct database route, from the stored row
 * through DataStore::Login to the Session that the program keeps. The AuthDirect cases run per
 * engine on tables prepared by the fixture, and their order matters, because logins and status
 * changes alter rows that later lines read. Two plain tests need no prepared tables: one uses a
 * store whose database cannot be opened, to separate failures returned as messages from those
 * thrown, and the other fixes the form of the password digest.
 */
#include "store/auth_manager.h"
#include "store/sql_store.h"
#include "data_fixture.h"

namespace {

class AuthDirect : public DataTest {};

TEST_P(AuthDirect, LoginCases) {
  // The blanks are deliberate: those around the password belong to it, while those around the
  // groups, and the empty entries between commas, have to vanish when the session splits the text.
  add_user(QStringLiteral("op01"), QStringLiteral(" pw "), QStringLiteral(" A1 , , B2,"),
           QStringLiteral("N"), QStringLiteral("Y"));
  add_user(QStringLiteral("boss"), QStringLiteral("pw"), QVariant(), QStringLiteral("y"),
           QStringLiteral("Y"));
  add_user(QStringLiteral("root"), QStringLiteral("pw"), QStringLiteral("DT"), QStringLiteral("Y"),
           QStringLiteral("Y"));
  add_user(QStringLiteral("gone"), QStringLiteral("pw"), QStringLiteral("DT"), QStringLiteral("N"),
           QStringLiteral("N"));

  struct Case {
    const char* user;
    const char* password;
    bool ok;
    const char* message;
  };
  // The password is checked before the account state. The disabled account is named as such only
  // with the right password; with a wrong one it gets the same answer as an unknown ID, so the
  // reply does not show that the account exists.
  const Case cases[] = {
      {"", "pw", false, "아이디와 비밀번호를 입력하세요."},
      {"op01", "", false, "아이디와 비밀번호를 입력하세요."},
      {"op01", "pw", false, "아이디 또는 비밀번호가 올바르지 않습니다."},  // blanks count
      {"nobody", "pw", false, "아이디 또는 비밀번호가 올바르지 않습니다."},
      {"gone", "pw", false, "비활성화된 계정입니다."},
      {"gone", "wrong", false, "아이디 또는 비밀번호가 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    const DataStore::Login login =
        store().authenticate(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
    EXPECT_EQ(login.ok, c.ok) << c.user << "/" << c.password;
    EXPECT_EQ(login.message, QString::fromUtf8(c.message)) << c.user << "/" << c.password;
    EXPECT_TRUE(login.user_id.isEmpty() && login.user_name.isEmpty() && login.is_admin.isEmpty())
        << "a failed login names no account";
  }
  // None of the failed attempts may stamp LAST_LOGIN, not even the one with the right password for
  // a disabled account.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE LAST_LOGIN IS NOT NULL").arg(tables().user)),
            0);

  // The account as the session takes it.
  const auto session_of = [this](const QString& id, const QString& password) {
    const DataStore::Login login = store().authenticate(id, password);
    EXPECT_TRUE(login.ok) << login.message.toStdString();
    EXPECT_TRUE(login.message.isEmpty());
    auth_manager::Session s;
    if (login.ok) {
      s.login(login.user_id, login.user_name, login.prd_grp_1, login.is_admin);
    }
    return s;
  };
  auth_manager::Session s = session_of(QStringLiteral("op01"), QStringLiteral(" pw "));
  EXPECT_TRUE(s.logged_in);
  EXPECT_EQ(s.user_id, QStringLiteral("op01"));
  EXPECT_EQ(s.user_name, QStringLiteral("이름 op01"));
  // " A1 , , B2," is split at the commas, trimmed and freed of empty parts, which leaves A1 and
  // B2.
  EXPECT_EQ(s.prd_grp_1, (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
  EXPECT_FALSE(s.is_admin);
  // Exactly one row is stamped, so the login touched op01 and no other account.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE LAST_LOGIN IS NOT NULL").arg(tables().user)),
            1);

  s = session_of(QStringLiteral("boss"), QStringLiteral("pw"));
  EXPECT_FALSE(s.is_admin) << "lower-case y is not an administrator";
  // This account has NULL as its groups, which must become an empty list and not a list with one
  // empty name.
  EXPECT_TRUE(s.prd_grp_1.isEmpty());

  s = session_of(QStringLiteral("root"), QStringLiteral("pw"));
  EXPECT_TRUE(s.is_admin);

  // Logging out has to clear the identity and the groups as well as the flag, or the next user of
  // the session could inherit them.
  s.logout();
  EXPECT_FALSE(s.logged_in);
  EXPECT_TRUE(s.user_id.isEmpty());
  EXPECT_TRUE(s.prd_grp_1.isEmpty());
}

TEST_P(AuthDirect, AccountAdministration) {
  DataStore& st = store();
  // A missing required field is refused before anything is stored; the empty group passed by later
  // calls is allowed.
  EXPECT_EQ(st.register_user(QString(), QStringLiteral("n"), QStringLiteral("p"), QString(), QStringLiteral("N")),
            std::make_pair(false, QStringLiteral("아이디, 성명, 비밀번호는 필수입니다.")));
  EXPECT_EQ(st.register_user(QStringLiteral("u1"), QStringLiteral("첫째"), QStringLiteral("p1"),
                             QStringLiteral("DT,AIO"), QStringLiteral("N")),
            std::make_pair(true, QString()));
  // The ID alone decides: another name and password do not make u1 a new account, and the first
  // registration stays usable, as the login below shows.
  EXPECT_EQ(st.register_user(QStringLiteral("u1"), QStringLiteral("또"), QStringLiteral("p"), QString(),
                             QStringLiteral("N")),
            std::make_pair(false, QStringLiteral("이미 존재하는 아이디: u1")));
  EXPECT_TRUE(st.register_user(QStringLiteral("u2"), QStringLiteral("둘째"), QStringLiteral("p2"), QString(),
                               QStringLiteral("Y"))
                  .first);

  EXPECT_TRUE(st.authenticate(QStringLiteral("u1"), QStringLiteral("p1")).ok);
  EXPECT_EQ(st.update_user_status(QStringLiteral("u1"), QStringLiteral("N")), std::make_pair(true, QString()));
  // The password is still right, so the message proves that the status change took effect on the
  // next login.
  EXPECT_EQ(st.authenticate(QStringLiteral("u1"), QStringLiteral("p1")).message,
            QStringLiteral("비활성화된 계정입니다."));
  EXPECT_EQ(st.reset_password(QStringLiteral("u2"), QStringLiteral("new")), std::make_pair(true, QString()));
  EXPECT_TRUE(st.authenticate(QStringLiteral("u2"), QStringLiteral("new")).ok);

  // An ID that does not exist is not reported as done.
  EXPECT_EQ(st.update_user_status(QStringLiteral("ghost"), QStringLiteral("Y")),
            std::make_pair(false, QStringLiteral("존재하지 않는 아이디: ghost")));
  // An update that matches no row is no database error, so the store has to notice it and say that
  // the ID is unknown.
  EXPECT_EQ(st.reset_password(QStringLiteral("ghost"), QStringLiteral("x")),
            std::make_pair(false, QStringLiteral("존재하지 않는 아이디: ghost")));

  {
    DbConnection c = connection();
    // Both accounts were registered moments apart and could carry the same time. Moving u1 back
    // makes the order of the list certain.
    c.exec(QStringLiteral("UPDATE %1 SET REG_DT = '2026-01-01 08:00:00' WHERE USER_ID = 'u1'")
               .arg(tables().user));
  }
  const auto users = st.get_all_users();
  ASSERT_EQ(users.size(), 2);
  EXPECT_EQ(users[0].user_id, QStringLiteral("u2")) << "newest registration first";
  EXPECT_EQ(users[0].is_admin, QStringLiteral("Y"));
  EXPECT_EQ(users[0].prd_grp_1, QString()) << "null groups read as empty text";
  EXPECT_EQ(users[1].is_active, QStringLiteral("N"));
  // 19 characters are a date and time to the second, as in the text set above, without fractions
  // or a zone, whichever engine supplied it.
  EXPECT_EQ(users[1].reg_dt.size(), 19) << users[1].reg_dt.toStdString();
  // Both accounts logged in successfully earlier in this test, so neither last login is empty.
  EXPECT_EQ(users[1].last_login.size(), 19);
  EXPECT_TRUE(users[0].last_login.size() == 19);
}

// The account list cannot be read: the store says so instead of showing
// an empty list.
TEST_P(AuthDirect, UserListThatCannotBeReadIsAnError) {
  add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("DT"), QStringLiteral("N"),
           QStringLiteral("Y"));
  // Shows that the list is readable at first, so the error below can only come from dropping the
  // table.
  ASSERT_EQ(store().get_all_users().size(), 1);
  {
    DbConnection c = connection();
    c.exec(QStringLiteral("DROP TABLE %1").arg(tables().user));
  }
  try {
    store().get_all_users();
    // Reached only when the call returns; without it, a store that quietly gave an empty list
    // would pass.
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    // The kind of failure must survive the way up through the store, so that a caller can tell a
    // missing table from a lost connection.
    EXPECT_TRUE(e.is_missing_table()) << e.message().toStdString();
  }
}

SPC_INSTANTIATE_ENGINES(AuthDirect);

TEST(AuthUnreachable, FailuresComeBackAsMessagesAndTheListAsAnError) {
  DatabaseConfig db;
  db.engine = Engine::Sqlite;
  db.path = QStringLiteral("/nonexistent/spc.sqlite");
  // The store receives a function that opens connections, not an open one. Building it therefore
  // succeeds even with this path, and the failure appears in the first call that needs the
  // database.
  SqlStore store([db](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); },
                 db_manager::table_set(db, true));
  const DataStore::Login login = store.authenticate(QStringLiteral("a"), QStringLiteral("b"));
  EXPECT_FALSE(login.ok);
  // authenticate() reports the failure through its result, behind a fixed prefix. The list has no
  // place for a message, so it throws instead.
  EXPECT_TRUE(login.message.startsWith(QStringLiteral("DB 연결 오류: "))) << login.message.toStdString();
  EXPECT_THROW(store.get_all_users(), DbError);
  // The account changes return a pair with room for a text, so they too give false instead of
  // throwing.
  EXPECT_FALSE(store.update_user_status(QStringLiteral("a"), QStringLiteral("Y")).first);
  EXPECT_FALSE(store.register_user(QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("p"), QString(),
                                   QStringLiteral("N"))
                   .first);
}

TEST(PasswordDigest, Sha256HexOfUtf8) {
  // The digest is compared with stored values as text, so its form matters: 64 lower-case hex
  // digits over the UTF-8 bytes. Another case or encoding would lock out existing accounts.
  EXPECT_EQ(auth_manager::hash_password(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // The text is hashed as typed, without trimming, which is why "pw" fails for the account whose
  // password is " pw ".
  EXPECT_NE(auth_manager::hash_password(QStringLiteral(" abc")),
            auth_manager::hash_password(QStringLiteral("abc")));
}

}  // namespace
