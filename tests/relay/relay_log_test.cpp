// The relay's log: one key=value line per request with the client, the
// action, the test mode, the outcome and the duration; refusals name the
// field and the fault, never what the client sent; secrets never appear.
#include "relay_fixture.h"

#include "relay/request_log.h"

#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QRegularExpression>

namespace {

// Sends requests through an in-process relay, then reads back the log lines they caused and checks
// their form and content. The first test pushes one hostile value through seven actions and four
// raw bodies, the second sets a successful ping beside a request whose table has been dropped, and
// the last calls the quoting helper directly with no relay. Both relay tests look lines up by
// position, so a request that is added, removed or moved shifts the expectations after it.
class RelayLog : public RelayInProcess {};

// What a prober sends, in every place a value can go.
const QString kMarker = QStringLiteral("Zq7' OR '1'='1");

// The password cases send this text and the log check searches for the same text, so both have to
// take it from here. 64 times 'c' also reads as 64 hex digits, the length of a SHA-256 digest.
QString digest() { return QString(64, QLatin1Char('c')); }

TEST_P(RelayLog, RefusalsNameTheFieldNeverTheValue) {
  struct Case {
    const char* what;
    QString action;
    FieldList fields;
    QString reason;  // in the log line
  };
  // The order matters: case i is compared with log line i further down. In the register_user case
  // the user id and name carry the marker too, yet the expected reason is the flag field. The
  // "action rule" cases expect a fixed phrase in place of a field name.
  const Case cases[] = {
      {"unknown action", kMarker, {}, QStringLiteral("action: unknown")},
      {"integer field", QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), kMarker}},
       QStringLiteral("char_id: not an integer")},
      {"flag field", QStringLiteral("register_user"),
       {{QStringLiteral("user_id"), kMarker}, {QStringLiteral("user_name"), kMarker},
        {QStringLiteral("password"), digest()}, {QStringLiteral("is_admin"), kMarker}},
       QStringLiteral("is_admin: not Y or N")},
      {"values field", QStringLiteral("save_measurement"),
       {{QStringLiteral("char_id"), QStringLiteral("1")}, {QStringLiteral("prd_grp_1"), kMarker},
        {QStringLiteral("worker_id"), kMarker}, {QStringLiteral("values"), kMarker}},
       QStringLiteral("values: not a JSON array of numbers, texts and nulls")},
      {"unknown user id", QStringLiteral("reset_password"),
       {{QStringLiteral("user_id"), kMarker}, {QStringLiteral("password"), digest()}},
       QStringLiteral("action rule")},
      {"unknown study code", QStringLiteral("grr_get_study_operators"), {{QStringLiteral("study_code"), kMarker}},
       QStringLiteral("action rule")},
      {"failed login", QStringLiteral("authenticate"),
       {{QStringLiteral("user_id"), kMarker}, {QStringLiteral("password"), digest()}},
       QStringLiteral("login: wrong user id or password")},
  };
  int quoted_to_client = 0;
  for (const Case& c : cases) {
    const RelayAnswer a = call(c.action, c.fields);
    EXPECT_FALSE(a.ok()) << c.what;
    quoted_to_client += a.msg().contains(kMarker) ? 1 : 0;
  }
  // Envelope and body faults.
  const QByteArray key = "api_key=" + QByteArray(RELAY_TEST_KEY);
  // Percent-encoding keeps the marker's quotes, spaces and equals signs from breaking up the form,
  // so the whole marker arrives as the value of test_mode.
  EXPECT_FALSE(post_raw("action=ping&" + key + "&test_mode=" + kMarker.toUtf8().toPercentEncoding()).ok());
  EXPECT_FALSE(post_raw("action=ping&" + key + "&test_mode=true&x=1&x=2").ok());
  // Here the marker is the field's name, not its value. A name is client text too: the plain x
  // above is logged as itself, while this one is expected as (other).
  EXPECT_FALSE(post_raw("action=ping&" + key + "&test_mode=true&" + kMarker.toUtf8().toPercentEncoding() +
                        "=1&" + kMarker.toUtf8().toPercentEncoding() + "=2")
                   .ok());
  EXPECT_FALSE(post_raw("action=ping&api_key=" + kMarker.toUtf8().toPercentEncoding() + "&test_mode=true").ok());
  // The client still sees its own value where the message quotes it.
  EXPECT_GE(quoted_to_client, 3);

  const QStringList lines = log_lines();
  // Seven cases and four raw bodies make 11 lines. This has to be an ASSERT, because the lookups
  // by index below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), std::size(cases) + 4) << lines.join(QLatin1Char('\n')).toStdString();
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(QStringLiteral("Zq7"))) << line.toStdString();
    // The marker's tail is searched for as well as its head, so a line that holds only part of the
    // value still fails.
    EXPECT_FALSE(line.contains(QStringLiteral("1'='1"))) << line.toStdString();
    EXPECT_FALSE(line.contains(digest())) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String(RELAY_TEST_KEY))) << line.toStdString();
    // Both ends are anchored, so nothing may stand before or after these fields. The dash admits a
    // request whose test_mode was neither true nor false, and the reason must be non-empty with no
    // quote inside.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                                       R"(^request client=127\.0\.0\.1 action=\S+ test_mode=(true|false|-) )"
                                       R"(outcome=refused duration_ms=\d+ reason="[^"]+"$)"))
                    .match(line)
                    .hasMatch())
        << line.toStdString();
  }
  // The closing quote is part of the search text, so a reason with the client's value appended
  // does not match.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(lines[static_cast<int>(i)].contains(QStringLiteral("reason=\"%1\"").arg(cases[i].reason)))
        << cases[i].what << ": " << lines[static_cast<int>(i)].toStdString();
  }
  // The raw bodies were sent after the cases, so with n = 7 their lines are 7 to 10.
  const int n = static_cast<int>(std::size(cases));
  EXPECT_TRUE(lines[n].contains(QStringLiteral("reason=\"test_mode: not true or false\"")));
  EXPECT_TRUE(lines[n + 1].contains(QStringLiteral("reason=\"x: sent twice\"")));
  EXPECT_TRUE(lines[n + 2].contains(QStringLiteral("reason=\"(other): sent twice\"")));
  EXPECT_TRUE(lines[n + 3].contains(QStringLiteral("reason=\"api_key: wrong or missing\"")));
}

TEST_P(RelayLog, SuccessAndDatabaseErrorsCarryActionModeAndReference) {
  ASSERT_TRUE(call(QStringLiteral("ping"), {}, false).ok());
  {
    // The inner block ends this extra connection before the relay is asked. The dropped table
    // belongs to the test-mode set, the one the next request uses, so that request fails inside
    // the database and not at validation.
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("DROP TABLE %1").arg(db_manager::table_set(db_->db(), true).raw));
  }
  const RelayAnswer a = call(QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), QStringLiteral("1")}});
  ASSERT_FALSE(a.ok());
  // The reply carries eight hex digits after the Korean word for "reference". The captured digits
  // go into both log patterns below, which ties the reply to its two lines.
  const QRegularExpressionMatch ref =
      QRegularExpression(QStringLiteral(R"(\(참조 ([0-9a-f]{8})\))")).match(a.msg());
  ASSERT_TRUE(ref.hasMatch()) << a.msg().toStdString();

  const QStringList lines = log_lines();
  // Two requests give three lines, because the failed one writes a database-error line before its
  // request line.
  ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                                     R"(^request client=127\.0\.0\.1 action=ping test_mode=false outcome=ok )"
                                     R"(duration_ms=\d+$)"))
                  .match(lines[0])
                  .hasMatch())
      << lines[0].toStdString();
  // The driver's text, under the reference, then the request line.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("database-error ref=%1 action=load_today_records detail=\"")
                                      .arg(ref.captured(1))))
      << lines[1].toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                                     R"(^request client=127\.0\.0\.1 action=load_today_records test_mode=true )"
                                     R"(outcome=error duration_ms=\d+ ref=%1$)")
                                     .arg(ref.captured(1)))
                  .match(lines[2])
                  .hasMatch())
      << lines[2].toStdString();
}

TEST(RequestLog, FieldsAreQuotedWhenNeeded) {
  struct Case {
    QString value;
    QString expected;
  };
  // An empty value still gets its quotes, and an equals sign forces them, so a line can be split
  // back into pairs. Quotes and backslashes are escaped: a"b\c becomes k="a\"b\\c". A line break
  // turns into a space, which keeps an entry on one line.
  const Case cases[] = {
      {QStringLiteral("ping"), QStringLiteral("k=ping")},
      {QString(), QStringLiteral("k=\"\"")},
      {QStringLiteral("two words"), QStringLiteral("k=\"two words\"")},
      {QStringLiteral("a\"b\\c"), QStringLiteral("k=\"a\\\"b\\\\c\"")},
      {QStringLiteral("line\nbreak"), QStringLiteral("k=\"line break\"")},
      {QStringLiteral("a=b"), QStringLiteral("k=\"a=b\"")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_log::field(QStringLiteral("k"), c.value), c.expected);
  }
}

// With one engine in Values each RelayLog test runs once, under that engine's name. RequestLog is
// a plain TEST and needs no instantiation.
INSTANTIATE_TEST_SUITE_P(Engines, RelayLog, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
