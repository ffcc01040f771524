// The account actions tell their three kinds of failure apart as the data
// actions do: a refusal of the action (its own text), a database error (a
// reference, the driver's text only in the log) and an outage (the relay's
// outage text). The driver's own text, with the database's host and port,
// never reaches the client.
#include "relay_fixture.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/relay_actions.h"
#include "support/loopback.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

QString digest() { return QString(64, QLatin1Char('d')); }

// Every account action with fields that pass its checks.
std::vector<std::pair<QString, FieldList>> account_actions() {
  return {
      {QStringLiteral("authenticate"), {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("password"), digest()}}},
      {QStringLiteral("update_last_login"), {{QStringLiteral("user_id"), QStringLiteral("op01")}}},
      {QStringLiteral("register_user"),
       {{QStringLiteral("user_id"), QStringLiteral("op09")}, {QStringLiteral("user_name"), QStringLiteral("박")},
        {QStringLiteral("password"), digest()}, {QStringLiteral("is_admin"), QStringLiteral("N")}}},
      {QStringLiteral("update_user_status"), {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("is_active"), QStringLiteral("N")}}},
      {QStringLiteral("reset_password"), {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("password"), digest()}}},
      {QStringLiteral("get_all_users"), {}},
      {QStringLiteral("update_user"),
       {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("user_name"), QStringLiteral("김")},
        {QStringLiteral("prd_grp_1"), QStringLiteral("DT,AIO")}, {QStringLiteral("is_admin"), QStringLiteral("N")}}},
      {QStringLiteral("change_password"),
       {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("password"), digest()},
        {QStringLiteral("new_password"), QString(64, QLatin1Char('e'))}}},
  };
}

class RelayAccountAnswers : public RelayInProcess {};

TEST_P(RelayAccountAnswers, ARefusalADatabaseErrorAndAnOutageEachGetTheirOwnAnswer) {
  // A refusal of the action: its own text.
  const RelayAnswer unknown = call(QStringLiteral("update_user_status"),
                                   {{QStringLiteral("user_id"), QStringLiteral("ghost")}, {QStringLiteral("is_active"), QStringLiteral("N")}});
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.msg().toStdString(), "존재하지 않는 아이디: ghost");

  // A database error: the table of accounts is gone.
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("DROP TABLE %1").arg(db_manager::table_set(db_->db(), true).user));
  }
  static const QRegularExpression with_ref(QStringLiteral("^중계 서버의 데이터베이스 오류입니다\\. \\(참조 ([0-9a-f]{8})\\)$"));
  for (const auto& [action, fields] : account_actions()) {
    SCOPED_TRACE(action.toStdString());
    const RelayAnswer a = call(action, fields);
    EXPECT_FALSE(a.ok());
    const QRegularExpressionMatch m = with_ref.match(a.msg());
    ASSERT_TRUE(m.hasMatch()) << a.msg().toStdString();
    bool logged = false;
    for (const QString& line : log_lines()) {
      logged = logged || line.startsWith(QStringLiteral("database-error ref=%1 action=%2 ").arg(m.captured(1), action));
    }
    EXPECT_TRUE(logged) << "the driver's text is in the log under the reference";
  }
}

// Against a database server that is not there, every account action is
// refused with the outage text, never with what the driver says.
TEST(RelayAccountOutage, EveryAccountActionAnswersTheOutageText) {
  DatabaseConfig db = test_cluster_config();
  db.database = QStringLiteral("spc");
  db.schema = QStringLiteral("dbo");
  const int port = free_loopback_port();
  db.port = QString::number(port);
  RelayService service(db, QString::fromLatin1(RELAY_TEST_KEY));
  KeptConnection worker(db);
  auto actions = account_actions();
  actions.emplace_back(QStringLiteral("ping"), FieldList{});
  for (const auto& [action, fields] : actions) {
    SCOPED_TRACE(action.toStdString());
    FieldList all{{QStringLiteral("action"), action},
                  {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                  {QStringLiteral("test_mode"), QStringLiteral("true")}};
    all.insert(all.end(), fields.begin(), fields.end());
    RelayRequest r;
    r.content_type = QStringLiteral("application/x-www-form-urlencoded");
    r.client_host = QStringLiteral("127.0.0.1");
    r.body = form_text(all);
    const QJsonObject answer = QJsonDocument::fromJson(service.handle(r, &worker)).object();
    EXPECT_FALSE(answer.value(QStringLiteral("ok")).toBool());
    const QString msg = answer.value(QStringLiteral("msg")).toString();
    EXPECT_EQ(msg.toStdString(), std::string(relay_actions::DB_UNREACHABLE_TEXT));
    EXPECT_FALSE(msg.contains(QString::number(port))) << msg.toStdString();
  }
}

SPC_RELAY_ENGINES(RelayAccountAnswers);

}  // namespace
