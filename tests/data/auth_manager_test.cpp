#include "store/auth_manager.h"
#include "data_fixture.h"

namespace {

using auth_manager::get_session;

class AuthDirect : public DataTest {};

TEST_P(AuthDirect, LoginCases) {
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
  const Case cases[] = {
      {"", "pw", false, "아이디와 비밀번호를 입력하세요."},
      {"op01", "", false, "아이디와 비밀번호를 입력하세요."},
      {"op01", "pw", false, "아이디 또는 비밀번호가 올바르지 않습니다."},  // blanks count
      {"nobody", "pw", false, "아이디 또는 비밀번호가 올바르지 않습니다."},
      {"gone", "pw", false, "비활성화된 계정입니다."},
      {"gone", "wrong", false, "아이디 또는 비밀번호가 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    const auto [ok, msg] = auth_manager::authenticate(QString::fromUtf8(c.user),
                                                      QString::fromUtf8(c.password));
    EXPECT_EQ(ok, c.ok) << c.user << "/" << c.password;
    EXPECT_EQ(msg, QString::fromUtf8(c.message)) << c.user << "/" << c.password;
    EXPECT_FALSE(get_session().logged_in) << "a failed login leaves the session alone";
  }

  auto [ok, msg] = auth_manager::authenticate(QStringLiteral("op01"), QStringLiteral(" pw "));
  ASSERT_TRUE(ok) << msg.toStdString();
  EXPECT_TRUE(msg.isEmpty());
  EXPECT_TRUE(get_session().logged_in);
  EXPECT_EQ(get_session().user_id, QStringLiteral("op01"));
  EXPECT_EQ(get_session().user_name, QStringLiteral("이름 op01"));
  EXPECT_EQ(get_session().prd_grp_1, (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
  EXPECT_FALSE(get_session().is_admin);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE LAST_LOGIN IS NOT NULL")
                       .arg(db_manager::TBL_USER())),
            1);

  std::tie(ok, msg) = auth_manager::authenticate(QStringLiteral("boss"), QStringLiteral("pw"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(get_session().is_admin) << "lower-case y is not an administrator";
  EXPECT_TRUE(get_session().prd_grp_1.isEmpty());

  std::tie(ok, msg) = auth_manager::authenticate(QStringLiteral("root"), QStringLiteral("pw"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(get_session().is_admin);

  get_session().logout();
  EXPECT_FALSE(get_session().logged_in);
  EXPECT_TRUE(get_session().user_id.isEmpty());
  EXPECT_TRUE(get_session().prd_grp_1.isEmpty());
}

TEST_P(AuthDirect, AccountAdministration) {
  using auth_manager::register_user;
  EXPECT_EQ(register_user(QString(), QStringLiteral("n"), QStringLiteral("p"), QString(),
                          QStringLiteral("N")),
            std::make_pair(false, QStringLiteral("아이디, 성명, 비밀번호는 필수입니다.")));
  EXPECT_EQ(register_user(QStringLiteral("u1"), QStringLiteral("첫째"), QStringLiteral("p1"),
                          QStringLiteral("DT,AIO"), QStringLiteral("N")),
            std::make_pair(true, QString()));
  EXPECT_EQ(register_user(QStringLiteral("u1"), QStringLiteral("또"), QStringLiteral("p"), QString(),
                          QStringLiteral("N")),
            std::make_pair(false, QStringLiteral("이미 존재하는 아이디: u1")));
  EXPECT_TRUE(register_user(QStringLiteral("u2"), QStringLiteral("둘째"), QStringLiteral("p2"),
                            QString(), QStringLiteral("Y"))
                  .first);

  EXPECT_TRUE(auth_manager::authenticate(QStringLiteral("u1"), QStringLiteral("p1")).first);
  EXPECT_EQ(auth_manager::update_user_status(QStringLiteral("u1"), QStringLiteral("N")),
            std::make_pair(true, QString()));
  EXPECT_EQ(auth_manager::authenticate(QStringLiteral("u1"), QStringLiteral("p1")).second,
            QStringLiteral("비활성화된 계정입니다."));
  EXPECT_EQ(auth_manager::reset_password(QStringLiteral("u2"), QStringLiteral("new")),
            std::make_pair(true, QString()));
  EXPECT_TRUE(auth_manager::authenticate(QStringLiteral("u2"), QStringLiteral("new")).first);

  // An ID that does not exist is not reported as done.
  EXPECT_EQ(auth_manager::update_user_status(QStringLiteral("ghost"), QStringLiteral("Y")),
            std::make_pair(false, QStringLiteral("존재하지 않는 아이디: ghost")));
  EXPECT_EQ(auth_manager::reset_password(QStringLiteral("ghost"), QStringLiteral("x")),
            std::make_pair(false, QStringLiteral("존재하지 않는 아이디: ghost")));

  {
    DbConnection c = db_manager::get_connection();
    c.exec(QStringLiteral("UPDATE %1 SET REG_DT = '2026-01-01 08:00:00' WHERE USER_ID = 'u1'")
               .arg(db_manager::TBL_USER()));
  }
  const auto users = auth_manager::get_all_users();
  ASSERT_EQ(users.size(), 2);
  EXPECT_EQ(users[0].user_id, QStringLiteral("u2")) << "newest registration first";
  EXPECT_EQ(users[0].is_admin, QStringLiteral("Y"));
  EXPECT_EQ(users[0].prd_grp_1, QString()) << "null groups read as empty text";
  EXPECT_EQ(users[1].is_active, QStringLiteral("N"));
  EXPECT_EQ(users[1].reg_dt.size(), 19) << users[1].reg_dt.toStdString();
  EXPECT_EQ(users[1].last_login.size(), 19);
  EXPECT_TRUE(users[0].last_login.size() == 19);
}

SPC_INSTANTIATE_ENGINES(AuthDirect);

TEST(AuthUnreachable, FailuresComeBackAsMessages) {
  AppConfig cfg;
  cfg.db.engine = Engine::Sqlite;
  cfg.db.path = QStringLiteral("/nonexistent/spc.sqlite");
  db_manager::init(cfg);
  const auto [ok, msg] = auth_manager::authenticate(QStringLiteral("a"), QStringLiteral("b"));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(msg.startsWith(QStringLiteral("DB 연결 오류: "))) << msg.toStdString();
  EXPECT_TRUE(auth_manager::get_all_users().isEmpty());
  EXPECT_FALSE(auth_manager::update_user_status(QStringLiteral("a"), QStringLiteral("Y")).first);
}

TEST(PasswordDigest, Sha256HexOfUtf8) {
  EXPECT_EQ(auth_manager::hash_password(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_NE(auth_manager::hash_password(QStringLiteral(" abc")),
            auth_manager::hash_password(QStringLiteral("abc")));
}

}  // namespace
