// The envelope and the bad inputs: every refusal is a clear ok-false answer
// and writes nothing; test_mode picks the table set per request.
#include "relay_fixture.h"

#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QJsonArray>

namespace {

// Posts good and faulty forms to the relay and checks both the answer and what the tables then
// hold. SetUp registers one characteristic, 101 of group DT, in the live and the test table set,
// so a form can only fail for the fault put into it. save_form builds a save with one field
// changed for post_raw, call sends other actions field by field, and stored_samples counts what
// got written. The refusal tests go through a table of cases and then send a faultless request,
// which shows that the base request was acceptable.
class RelayInputs : public RelayInProcess {
 protected:
  // The base SetUp has to run first, because the inserts need db_.
  void SetUp() override {
    RelayInProcess::SetUp();
    // Both table sets get the row, because saves are sent with test_mode false as well as true.
    for (bool test : {false, true}) {
      const auto t = db_manager::table_set(db_->db(), test);
      DbConnection c = DbConnection::open(db_->db(), 5);
      // The tests below rely on these values: the limits 8 and 12 set the range in the "far beyond
      // the limits" case, and the name and sample size are read back through load_char_record.
      c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                            "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                            "VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'MANUAL', 12, 8, 'Nm', 'Y')")
                 .arg(t.master));
    }
  }

  // Adds up group, raw and user rows over both table sets, so a write into the wrong set shows as
  // well. One saved sample counts as 2: a group row and a raw row.
  int stored_samples() {
    int n = 0;
    for (bool test : {false, true}) {
      const auto t = db_manager::table_set(db_->db(), test);
      n += scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.group));
      n += scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.raw));
      n += scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.user));
    }
    return n;
  }
};

// A valid save_measurement form with one field replaced (value given) or
// left out (value null).
QByteArray save_form(const QString& field, const std::optional<QString>& value) {
  // The values mix a number, a numeric string, a null and an empty string on purpose: the
  // unchanged form also shows that blanks are accepted beside real values.
  FieldList base{{QStringLiteral("action"), QStringLiteral("save_measurement")},
                 {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                 {QStringLiteral("test_mode"), QStringLiteral("true")},
                 {QStringLiteral("char_id"), QStringLiteral("101")},
                 {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                 {QStringLiteral("worker_id"), QStringLiteral("op01")},
                 {QStringLiteral("lot_no"), QString()},
                 {QStringLiteral("memo"), QString()},
                 {QStringLiteral("prod"), QString()},
                 {QStringLiteral("values"), QStringLiteral("[10.0,\"10.2\",null,\"\"]")}};
  // The fields keep their order. A field name that is not in base changes nothing, so a misspelt
  // name would quietly give the valid form.
  FieldList out;
  for (const auto& f : base) {
    if (f.first != field) {
      out.push_back(f);
    } else if (value) {
      // A value that is given but empty still sends the field, as "char_id=". Only nullopt leaves
      // it out, and the relay answers the two differently.
      out.push_back({f.first, *value});
    }
  }
  return form_text(out);
}

TEST_P(RelayInputs, BadInputsAreRefusedClearlyAndWriteNothing) {
  struct Case {
    const char* what;
    // The body is held as bytes, not as fields, so that a case can carry broken escapes, invalid
    // UTF-8 or a repeated field, which form_text would not produce.
    QByteArray body;
    const char* content_type;
    // A refusal by the service comes with HTTP status 200 and ok false; in this table only the
    // oversized body has a status of its own, 413.
    int status;
    // Matched as a part of the message, since some texts go on after it, for instance with the
    // value that was refused.
    QString msg_part;
  };
  const char* form = "application/x-www-form-urlencoded";
  // No field has an empty name, so nothing is replaced here. Cases append to this form: memo2 is
  // new to it and can carry an encoding fault, while a second char_id makes a duplicate.
  const QByteArray valid = save_form(QString(), std::nullopt);
  // Lengths and counts sit one past their limit: 501 characters for 500, 51 for 50, 11 values for
  // 10. The range -32 ~ 52 comes from the limits 8 and 12: their width is 4, and ten widths, 40,
  // are allowed on either side. Two values of 1e308 would overflow when summed, but the expected
  // text is the range refusal of a single value. "inf" gets the same text as a word that is no
  // number.
  const Case cases[] = {
      {"wrong key", save_form(QStringLiteral("api_key"), QStringLiteral("relay-test-key-7f3b")), form, 200,
       QStringLiteral("API 키가 올바르지 않습니다.")},
      {"no key", save_form(QStringLiteral("api_key"), std::nullopt), form, 200,
       QStringLiteral("API 키가 올바르지 않습니다.")},
      {"no action", save_form(QStringLiteral("action"), std::nullopt), form, 200,
       QStringLiteral("필수 항목이 없습니다: action")},
      {"unknown action", save_form(QStringLiteral("action"), QStringLiteral("drop_tables")), form, 200,
       QStringLiteral("알 수 없는 action입니다: drop_tables")},
      {"no test_mode", save_form(QStringLiteral("test_mode"), std::nullopt), form, 200,
       QStringLiteral("필수 항목이 없습니다: test_mode")},
      {"bad test_mode", save_form(QStringLiteral("test_mode"), QStringLiteral("maybe")), form, 200,
       QStringLiteral("'test_mode' 값은 true 또는 false")},
      {"no char_id", save_form(QStringLiteral("char_id"), std::nullopt), form, 200,
       QStringLiteral("필수 항목이 없습니다: char_id")},
      {"no worker_id", save_form(QStringLiteral("worker_id"), std::nullopt), form, 200,
       QStringLiteral("필수 항목이 없습니다: worker_id")},
      {"char_id not a number", save_form(QStringLiteral("char_id"), QStringLiteral("101abc")), form, 200,
       QStringLiteral("'char_id' 값이 정수가 아닙니다")},
      {"char_id a fraction", save_form(QStringLiteral("char_id"), QStringLiteral("101.5")), form, 200,
       QStringLiteral("'char_id' 값이 정수가 아닙니다")},
      {"values not JSON", save_form(QStringLiteral("values"), QStringLiteral("[10.0, 10.2")), form, 200,
       QStringLiteral("'values' 값은 숫자, 문자열, null로 된 JSON 배열")},
      {"values with an object", save_form(QStringLiteral("values"), QStringLiteral("[10.0, {\"a\":1}]")),
       form, 200, QStringLiteral("'values' 값은 숫자, 문자열, null로 된 JSON 배열")},
      {"value not numeric", save_form(QStringLiteral("values"), QStringLiteral("[10.0, \"열\"]")), form, 200,
       QStringLiteral("측정값을 숫자로 읽을 수 없습니다")},
      {"value not finite", save_form(QStringLiteral("values"), QStringLiteral("[\"inf\"]")), form, 200,
       QStringLiteral("측정값을 숫자로 읽을 수 없습니다")},
      {"no valid value", save_form(QStringLiteral("values"), QStringLiteral("[null, \"\"]")), form, 200,
       QStringLiteral("유효한 측정값이 없습니다.")},
      {"mean overflows", save_form(QStringLiteral("values"), QStringLiteral("[1e308, 1e308]")), form, 200,
       QStringLiteral("측정값 1e+308 은(는) 허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다.")},
      {"malformed UTF-8", valid + "&memo2=%C3%28", form, 200,
       QStringLiteral("요청 본문이 올바른 UTF-8이 아닙니다.")},
      {"raw invalid byte", valid + "&memo2=\xff", form, 200,
       QStringLiteral("요청 본문이 올바른 UTF-8이 아닙니다.")},
      {"broken percent escape", valid + "&memo2=%G1", form, 200,
       QStringLiteral("% 인코딩이 올바르지 않습니다")},
      {"field twice", valid + "&char_id=102", form, 200, QStringLiteral("같은 항목이 두 번 왔습니다: char_id")},
      {"memo over its column", save_form(QStringLiteral("memo"), QString(501, QLatin1Char('m'))), form, 200,
       QStringLiteral("비고(memo)은(는) 500자를 넘을 수 없습니다 (입력 501자).")},
      {"actor over its column", valid + "&actor_id=" + QByteArray(51, 'a'), form, 200,
       QStringLiteral("작업자 ID(actor_id)은(는) 50자를 넘을 수 없습니다 (입력 51자).")},
      {"request_id not a UUID", valid + "&request_id=42", form, 200,
       QStringLiteral("'request_id' 값이 UUID가 아닙니다: '42'")},
      {"eleven values", save_form(QStringLiteral("values"), QStringLiteral("[9,9,9,9,9,9,9,9,9,9,9]")), form, 200,
       QStringLiteral("측정값은 10개까지 저장할 수 있습니다 (입력 11개).")},
      {"twenty nines", save_form(QStringLiteral("values"), QStringLiteral("[\"99999999999999999999\"]")), form, 200,
       QStringLiteral("측정값 1e+20 은(는) 허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다.")},
      {"far beyond the limits", save_form(QStringLiteral("values"), QStringLiteral("[10, 425]")), form, 200,
       QStringLiteral("측정값 425 은(는) 허용 범위(-32 ~ 52)를 벗어났습니다.")},
      {"characteristic 0", save_form(QStringLiteral("char_id"), QStringLiteral("0")), form, 200,
       QStringLiteral("특성 ID 0 은(는) 등록되지 않은 특성입니다.")},
      {"characteristic -7", save_form(QStringLiteral("char_id"), QStringLiteral("-7")), form, 200,
       QStringLiteral("특성 ID -7 은(는) 등록되지 않은 특성입니다.")},
      {"characteristic 999999", save_form(QStringLiteral("char_id"), QStringLiteral("999999")), form, 200,
       QStringLiteral("특성 ID 999999 은(는) 등록되지 않은 특성입니다.")},
      {"another group", save_form(QStringLiteral("prd_grp_1"), QStringLiteral("AIO")), form, 200,
       QStringLiteral("특성 ID 101 은(는) 제품군 'AIO'의 특성이 아닙니다 (등록된 제품군: DT).")},
      {"NUL in the group", save_form(QStringLiteral("prd_grp_1"), QStringLiteral("DT") + QChar(0)), form, 200,
       QStringLiteral("'prd_grp_1' 값에 NUL 문자가 있어 처리할 수 없습니다.")},
      {"NUL in the worker", save_form(QStringLiteral("worker_id"), QStringLiteral("op") + QChar(0) + "evil"), form,
       200, QStringLiteral("'worker_id' 값에 NUL 문자가 있어 처리할 수 없습니다.")},
      {"TAB inside the group", save_form(QStringLiteral("prd_grp_1"), QStringLiteral("D\tT")), form, 200,
       QStringLiteral("제품군(prd_grp_1)에 제어 문자(U+0009)가 있어 저장할 수 없습니다.")},
      {"request_id with a line break", valid + "&request_id=0b6f3d9e-3c51-4b7e-9a44-2f5d8c1e7a90%0A", form, 200,
       QStringLiteral("'request_id' 값이 UUID가 아닙니다")},
      {"not a form", QByteArray(R"({"action":"save_measurement"})"), "application/json", 200,
       QStringLiteral("application/x-www-form-urlencoded")},
      {"oversized body", valid + "&memo2=" + QByteArray(20 * 1024, 'a'), form, 413,
       QStringLiteral("요청 본문이 너무 큽니다.")},
  };
  for (const Case& c : cases) {
    const RelayAnswer a = post_raw(c.body, c.content_type);
    EXPECT_EQ(a.status, c.status) << c.what;
    // Compared with a real false, because ok() also gives false when the field is missing or the
    // body is no JSON object.
    EXPECT_EQ(a.body.value(QStringLiteral("ok")), QJsonValue(false)) << c.what;
    EXPECT_TRUE(a.msg().contains(c.msg_part)) << c.what << ": " << a.msg().toStdString();
    // data has to be present and null: a missing key would be undefined, for which isNull() is
    // false.
    EXPECT_TRUE(a.data().isNull()) << c.what;
  }
  // Counted once after the whole table: a write by any case shows here, but not which case made
  // it.
  EXPECT_EQ(stored_samples(), 0);

  // The same form without the fault is stored: the refusals above were
  // about the fault, not about the form.
  const RelayAnswer a = post_raw(valid);
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  // The mean of 10.0 and 10.2. The null and the empty string are left out; counted as zeros they
  // would give 5.05.
  EXPECT_EQ(a.data()[QStringLiteral("rep_val")].toDouble(), 10.1);
  // One group row and one raw row: the two values share a raw row.
  EXPECT_EQ(stored_samples(), 2);
}

TEST_P(RelayInputs, TestModeSelectsTheTableSetPerRequest) {
  const FieldList sample{{QStringLiteral("char_id"), QStringLiteral("101")},
                         {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                         {QStringLiteral("worker_id"), QStringLiteral("op01")},
                         {QStringLiteral("values"), QStringLiteral("[9.0]")}};
  // One live save and two test saves: the unequal numbers would give away swapped table sets.
  ASSERT_TRUE(call(QStringLiteral("save_measurement"), sample, false).ok());
  ASSERT_TRUE(call(QStringLiteral("save_measurement"), sample, true).ok());
  ASSERT_TRUE(call(QStringLiteral("save_measurement"), sample, true).ok());
  const auto live = db_manager::table_set(db_->db(), false);
  const auto test = db_manager::table_set(db_->db(), true);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(live.raw)), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(test.raw)), 2);

  const FieldList today{{QStringLiteral("char_id"), QStringLiteral("101")}};
  const RelayAnswer l = call(QStringLiteral("load_today_records"), today, false);
  const RelayAnswer t = call(QStringLiteral("load_today_records"), today, true);
  ASSERT_TRUE(l.ok() && t.ok());
  EXPECT_EQ(l.data().toArray().size(), 1);
  // Asserted, not just expected, because the first row is read below.
  ASSERT_EQ(t.data().toArray().size(), 2);
  // Lot numbers are counted per table set.
  EXPECT_TRUE(l.data()[0][QStringLiteral("lot_no")].toString().endsWith(QStringLiteral("-01")));
  // The first row is the second test save, so the list starts with the newest. With one count for
  // both sets this lot, the third save in all, would end in -03.
  EXPECT_TRUE(t.data()[0][QStringLiteral("lot_no")].toString().endsWith(QStringLiteral("-02")));
}

TEST_P(RelayInputs, RecentSamplesFieldsAreChecked) {
  const FieldList sample{{QStringLiteral("char_id"), QStringLiteral("101")},
                         {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                         {QStringLiteral("worker_id"), QStringLiteral("op01")},
                         {QStringLiteral("values"), QStringLiteral("[9.0, null, 9.5]")}};
  // Saved twice so that the order of the rows can be checked at the end.
  ASSERT_TRUE(call(QStringLiteral("save_measurement"), sample).ok());
  ASSERT_TRUE(call(QStringLiteral("save_measurement"), sample).ok());

  struct Case {
    const char* what;
    FieldList fields;
    // Compared in full here, unlike the partial match in the bad input test.
    QString msg;
  };
  const auto id = [](const QString& v) { return std::pair{QStringLiteral("char_id"), v}; };
  const auto limit = [](const QString& v) { return std::pair{QStringLiteral("limit"), v}; };
  // The limits 0 and 1001 lie just outside the accepted range, and 1000 is used below as its upper
  // end. 99999999999 is made of digits only but does not fit 32 bits, so it gets the range text
  // and not the "not an integer" text.
  const Case cases[] = {
      {"no char_id", {limit(QStringLiteral("25"))}, QStringLiteral("필수 항목이 없습니다: char_id")},
      {"no limit", {id(QStringLiteral("101"))}, QStringLiteral("필수 항목이 없습니다: limit")},
      {"char_id not a number", {id(QStringLiteral("1o1")), limit(QStringLiteral("25"))},
       QStringLiteral("'char_id' 값이 정수가 아닙니다: '1o1'")},
      {"char_id too large", {id(QStringLiteral("99999999999")), limit(QStringLiteral("25"))},
       QStringLiteral("'char_id' 값이 범위를 벗어났습니다.")},
      {"limit a fraction", {id(QStringLiteral("101")), limit(QStringLiteral("2.5"))},
       QStringLiteral("'limit' 값이 정수가 아닙니다: '2.5'")},
      {"limit zero", {id(QStringLiteral("101")), limit(QStringLiteral("0"))},
       QStringLiteral("'limit' 값은 1 이상 1000 이하여야 합니다.")},
      {"limit negative", {id(QStringLiteral("101")), limit(QStringLiteral("-3"))},
       QStringLiteral("'limit' 값은 1 이상 1000 이하여야 합니다.")},
      {"limit too large", {id(QStringLiteral("101")), limit(QStringLiteral("1001"))},
       QStringLiteral("'limit' 값은 1 이상 1000 이하여야 합니다.")},
  };
  for (const Case& c : cases) {
    // test_mode is left at its default, true, the table set the two samples were saved to.
    const RelayAnswer a = call(QStringLiteral("load_recent_samples"), c.fields);
    EXPECT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.msg(), c.msg) << c.what;
    EXPECT_TRUE(a.data().isNull()) << c.what;
  }

  // The same fields without the fault: the samples with their values.
  const RelayAnswer a = call(QStringLiteral("load_recent_samples"),
                             {id(QStringLiteral("101")), limit(QStringLiteral("1000"))});
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  const QJsonArray rows = a.data().toArray();
  ASSERT_EQ(rows.size(), 2);
  // Oldest first, the reverse of load_today_records.
  EXPECT_LT(rows[0][QStringLiteral("group_id")].toInteger(), rows[1][QStringLiteral("group_id")].toInteger());
  const QJsonArray vals = rows[0][QStringLiteral("vals")].toArray();
  // Ten places even though three values were sent, as many as a sample may hold.
  ASSERT_EQ(vals.size(), 10);
  EXPECT_EQ(vals[0].toDouble(), 9.0);
  // The null keeps its place between the two values; the list is not closed up.
  EXPECT_TRUE(vals[1].isNull());
  EXPECT_EQ(vals[2].toDouble(), 9.5);
  // (9.0 + 9.5) / 2, with the null left out.
  EXPECT_EQ(rows[0][QStringLiteral("rep_val")].toDouble(), 9.25);
  // Only the length is checked: 19 characters, what a date and time to the second take.
  EXPECT_EQ(rows[0][QStringLiteral("measure_dt")].toString().size(), 19);

  // Reading an unknown characteristic succeeds with null data, whereas saving to one is refused.
  const RelayAnswer none = call(QStringLiteral("load_char_record"), {id(QStringLiteral("999"))});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.data().isNull());
  const RelayAnswer found = call(QStringLiteral("load_char_record"), {id(QStringLiteral("101"))});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.data()[QStringLiteral("char_name")].toString(), QStringLiteral("체결 토크"));
  EXPECT_EQ(found.data()[QStringLiteral("sample_size")].toInt(), 5);
}

TEST_P(RelayInputs, AccountFieldsAreChecked) {
  // Has the form of a digest, 64 lowercase hex digits, so the cases that use it get past the
  // password check and fail on their own fault.
  const QString digest = QString(64, QLatin1Char('a'));
  struct Case {
    const char* what;
    FieldList fields;
    QString msg;
  };
  // In the last case user_name is sent but empty, so the answer is about required contents and not
  // about a missing field.
  const Case cases[] = {
      {"plain password",
       {{QStringLiteral("user_id"), QStringLiteral("u1")}, {QStringLiteral("user_name"), QStringLiteral("이름")},
        {QStringLiteral("password"), QStringLiteral("secret")}, {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
        {QStringLiteral("is_admin"), QStringLiteral("N")}},
       QStringLiteral("'password' 값은 SHA-256 다이제스트(소문자 16진수 64자)여야 합니다.")},
      {"admin flag",
       {{QStringLiteral("user_id"), QStringLiteral("u1")}, {QStringLiteral("user_name"), QStringLiteral("이름")},
        {QStringLiteral("password"), digest}, {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
        {QStringLiteral("is_admin"), QStringLiteral("y")}},
       QStringLiteral("'is_admin' 값은 Y 또는 N이어야 합니다: 'y'")},
      {"no name",
       {{QStringLiteral("user_id"), QStringLiteral("u1")}, {QStringLiteral("user_name"), QString()},
        {QStringLiteral("password"), digest}, {QStringLiteral("is_admin"), QStringLiteral("N")}},
       QStringLiteral("아이디, 성명, 비밀번호는 필수입니다.")},
  };
  for (const Case& c : cases) {
    const RelayAnswer a = call(QStringLiteral("register_user"), c.fields);
    EXPECT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.msg(), c.msg) << c.what;
  }
  // stored_samples counts the user tables too, and SetUp adds no user, so a single registered
  // account would show.
  EXPECT_EQ(stored_samples(), 0);
}

// A number field takes an optional minus sign and digits, nothing around
// them: not blanks, not a plus sign (a NUL is refused in any field).
TEST_P(RelayInputs, IntegerFieldsRefuseAnythingButTheNumber) {
  // A looser parser would take several of these: 0x65 is 101 in hexadecimal, 1e2 is 100, and the
  // full-width digits count as digits in Unicode. The last two have no digits at all.
  const QString bad[] = {QStringLiteral(" 101"), QStringLiteral("101 "),
                         QStringLiteral("+101"), QStringLiteral("0x65"), QStringLiteral("1e2"),
                         QString::fromUtf8("１０１"), QStringLiteral("-"), QString()};
  for (const QString& v : bad) {
    const RelayAnswer a = post_raw(save_form(QStringLiteral("char_id"), v));
    EXPECT_FALSE(a.ok()) << "'" << v.toStdString() << "'";
    EXPECT_TRUE(a.msg().startsWith(QStringLiteral("'char_id' 값이 정수가 아닙니다"))) << a.msg().toStdString();
    // char_id is valid here, so the refusal can only concern cycle_index: the rule is checked on a
    // second field of another action.
    const RelayAnswer c = call(QStringLiteral("delete_cycle_record"), {{QStringLiteral("char_id"), QStringLiteral("101")},
                                                                    {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                                                                    {QStringLiteral("cycle_index"), v}});
    EXPECT_TRUE(c.msg().startsWith(QStringLiteral("'cycle_index' 값이 정수가 아닙니다"))) << c.msg().toStdString();
  }
  EXPECT_EQ(stored_samples(), 0);
  // Sent after the count above, since this one does store a sample.
  EXPECT_TRUE(post_raw(save_form(QStringLiteral("char_id"), QStringLiteral("101"))).ok());
  // Only the wording is checked: -101 passes as an integer, whatever the relay then says about
  // such a characteristic.
  const RelayAnswer negative = post_raw(save_form(QStringLiteral("char_id"), QStringLiteral("-101")));
  EXPECT_FALSE(negative.msg().contains(QStringLiteral("정수가 아닙니다"))) << "a negative number is a number";
}

// Each test runs once on SQLite and once on PostgreSQL, so texts and counts have to agree on both.
SPC_RELAY_ENGINES(RelayInputs);

}  // namespace
