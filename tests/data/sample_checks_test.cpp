// What a valid sample is, as the SQL store decides it for every route (the
// relay stores through it): the values, the characteristic and its group,
// the texts. Each refusal names the field or value and stores nothing.
#include "data_fixture.h"

#include "base/spc_error.h"
#include "store/sample_request.h"

#include <QDate>
#include <QElapsedTimer>

#include <ctime>
#include <functional>

namespace {

class SampleChecks : public DataTest {
 protected:
  int stored() {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().group)) +
           scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw));
  }
};

QVariantList values_1_to(int n) {
  QVariantList v;
  for (int i = 1; i <= n; ++i) {
    v.append(double(i) / 10 + 1);
  }
  return v;
}

TEST_P(SampleChecks, RefusalsNameTheFaultAndStoreNothing) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 12.0, 8.0);  // plausible: -32 ~ 52
  add_char(201, QStringLiteral("AIO"), QStringLiteral("토크"), 12.0, 8.0);
  add_char(102, QStringLiteral("DT"), QStringLiteral("예전 특성"), 12.0, 8.0, QStringLiteral("N"));
  add_char(103, QStringLiteral("DT"), QStringLiteral("한쪽 규격"), 12.0, std::nullopt);
  struct Case {
    const char* what;
    int char_id;
    QString group;
    QVariantList values;
    QString worker = QStringLiteral("op01");
    QString lot;
    QString memo;
    QString refusal;
  };
  const QString nul(QChar(0));
  const Case cases[] = {
      {"eleven values", 101, "DT", values_1_to(11), "op01", {}, {}, "측정값은 10개까지 저장할 수 있습니다 (입력 11개)."},
      {"1e308", 101, "DT", {10.0, 1e308}, "op01", {}, {}, "측정값 1e+308 은(는) 허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다."},
      {"twenty nines", 101, "DT", {QStringLiteral("99999999999999999999")}, "op01", {}, {},
       "측정값 1e+20 은(는) 허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다."},
      {"far beyond the limits", 101, "DT", {10.0, 10.1, 52.5}, "op01", {}, {},
       "측정값 52.5 은(는) 허용 범위(-32 ~ 52)를 벗어났습니다."},
      {"far below the limits", 101, "DT", {-40.0}, "op01", {}, {}, "측정값 -40 은(는) 허용 범위(-32 ~ 52)를 벗어났습니다."},
      {"characteristic 0", 0, "DT", {10.0}, "op01", {}, {}, "특성 ID 0 은(는) 등록되지 않은 특성입니다."},
      {"characteristic -7", -7, "DT", {10.0}, "op01", {}, {}, "특성 ID -7 은(는) 등록되지 않은 특성입니다."},
      {"characteristic 999999", 999999, "DT", {10.0}, "op01", {}, {},
       "특성 ID 999999 은(는) 등록되지 않은 특성입니다."},
      {"another group's characteristic", 201, "DT", {10.0}, "op01", {}, {},
       "특성 ID 201 은(는) 제품군 'DT'의 특성이 아닙니다 (등록된 제품군: AIO)."},
      {"switched off", 102, "DT", {10.0}, "op01", {}, {}, "특성 ID 102 은(는) 사용이 중지된 특성입니다."},
      {"NUL in the group", 101, "D" + nul + "T", {10.0}, "op01", {}, {},
       "제품군(prd_grp_1)에 제어 문자(U+0000)가 있어 저장할 수 없습니다."},
      {"NUL in the worker", 101, "DT", {10.0}, "op" + nul + "evil", {}, {},
       "작업자 ID(worker_id)에 제어 문자(U+0000)가 있어 저장할 수 없습니다."},
      {"TAB in the lot", 101, "DT", {10.0}, "op01", "\t=1+1", {}, "LOT_NO(lot_no)에 제어 문자(U+0009)가 있어 저장할 수 없습니다."},
      {"line break in the memo", 101, "DT", {10.0}, "op01", {}, "a\nb", "비고(memo)에 제어 문자(U+000a)가 있어 저장할 수 없습니다."},
  };
  for (const Case& c : cases) {
    QElapsedTimer t;
    t.start();
    try {
      store().save_measurement(c.char_id, c.group, c.worker, c.values, c.lot, c.memo);
      ADD_FAILURE() << c.what << ": stored";
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), c.refusal) << c.what;
    }
    EXPECT_LT(t.elapsed(), 3000) << c.what << ": answered at once";
  }
  EXPECT_EQ(stored(), 0);

  // The same samples without their fault are stored: ten values, a value at
  // the edge of the plausible range, a characteristic with one limit takes
  // any value below 1e12.
  store().save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), values_1_to(10));
  store().save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {52.0, -32.0});
  store().save_measurement(103, QStringLiteral("DT"), QStringLiteral("op01"), {9.9e11});
  EXPECT_EQ(stored(), 6);
}

TEST_P(SampleChecks, AWeightReferenceSampleIsCheckedAgainstItsCharacteristicNotItsLimits) {
  add_char(2, QStringLiteral("DT"), QStringLiteral("중량"), 0.5, -0.5, QStringLiteral("Y"), QStringLiteral("Y"));
  // Raw weights lie far outside the limits of their difference.
  const ReferenceSaveResult first = store().save_measurement_with_reference(
      2, QStringLiteral("DT "), QStringLiteral("op01"), QStringLiteral("P-1"), {500.0, 500.2});
  EXPECT_TRUE(first.is_first_registration);
  EXPECT_THROW(store().save_measurement_with_reference(2, QStringLiteral("AIO"), QStringLiteral("op01"),
                                                       QStringLiteral("P-1"), {500.0}),
               SpcError);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PRD_GRP_1 = 'DT'").arg(tables().group)), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PRD_GRP_1 = 'DT'").arg(tables().wref)), 1);
  EXPECT_EQ(stored(), 2);
}

// Sets an environment variable for the scope (and the C library's time zone
// after TZ changes).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
    tzset();
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
    tzset();
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// MEASURE_DATE and the lot's day are the date of MEASURE_DT: one reading of
// the server's clock. On PostgreSQL the server's clock is set 26 hours ahead
// of this program's (session time zone UTC+14, local zone UTC-12), so a day
// taken from the local clock could never match.
TEST_P(SampleChecks, TheDayOfASampleIsTheDayOfItsTimeStamp) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 12.0, 8.0);
  {
    const ScopedEnv local("TZ", "Etc/GMT+12");
    const ScopedEnv server("PGTZ", "Etc/GMT-14");
    for (int i = 0; i < 3; ++i) {
      store().save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {10.0});
    }
    if (GetParam() == Engine::PostgreSql) {
      DbConnection c = connection();
      QSqlQuery q = c.exec(QStringLiteral("SELECT CAST(CAST(clock_timestamp() AS DATE) AS VARCHAR(10))"));
      ASSERT_TRUE(q.next());
      ASSERT_NE(q.value(0).toString(), QDate::currentDate().toString(Qt::ISODate))
          << "the two clocks disagree on the day";
    }
  }
  DbConnection c = connection();
  QSqlQuery q = c.exec(QStringLiteral("SELECT g.MEASURE_DATE, g.MEASURE_DT, r.MEASURE_DATE, r.MEASURE_DT, g.LOT_NO "
                                      "FROM %1 g JOIN %2 r ON r.GROUP_ID = g.GROUP_ID")
                           .arg(tables().group, tables().raw));
  int rows = 0;
  while (q.next()) {
    ++rows;
    const QString day = q.value(0).toString();
    const QString dt = q.value(1).typeId() == QMetaType::QDateTime
                           ? q.value(1).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                           : q.value(1).toString();
    EXPECT_TRUE(dt.startsWith(day)) << day.toStdString() << " / " << dt.toStdString();
    EXPECT_EQ(q.value(2).toString(), day);
    EXPECT_EQ(q.value(3), q.value(1)) << "both rows carry the same time stamp";
    EXPECT_TRUE(q.value(4).toString().startsWith(QStringLiteral("DT-") + QString(day).remove(QLatin1Char('-'))));
  }
  EXPECT_EQ(rows, 3);
}

// The one call for an operator's sample: the store chooses how it is
// stored from the characteristic, and says what it stored.
TEST_P(SampleChecks, OneCallChoosesHowASampleIsStored) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 12.0, 8.0);
  add_char(2, QStringLiteral("DT"), QStringLiteral("중량"), 0.5, -0.5, QStringLiteral("Y"), QStringLiteral("Y"));
  add_char(301, QStringLiteral("DT"), ALL_GROUP_CHAR_NAMES.first(), 50.0, 0.0);
  add_char(302, QStringLiteral("AIO"), ALL_GROUP_CHAR_NAMES.first(), 50.0, 0.0);
  const auto request = [this](int char_id, const QVariantList& values) {
    SampleRequest r;
    r.characteristic = *store().load_char_record(char_id);
    r.prd_grp_1 = QStringLiteral("DT");
    r.worker_id = QStringLiteral("op01");
    r.values = values;
    return r;
  };

  // Within its limits, with one value beyond USL: stored, judged, its event opened.
  const SaveOutcome plain = store().save_sample(request(101, {10.0, 10.1, 12.5, 9.8, 10.2}));
  ASSERT_TRUE(plain.verdict.has_value());
  EXPECT_GT(plain.group_id, 0);
  EXPECT_EQ(plain.verdict->group_id, plain.group_id);
  EXPECT_EQ(plain.verdict->value_texts, QStringList{QStringLiteral("개별값 12.5 USL(12) 초과")});
  EXPECT_GT(plain.verdict->event_id, 0);
  EXPECT_FALSE(plain.kept);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ?").arg(tables().raw), {plain.group_id}),
            1);

  // A weight reference without a product number: refused, nothing stored.
  const int before = stored();
  try {
    store().save_sample(request(2, {500.0}));
    ADD_FAILURE() << "stored without a product number";
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("제품품번(PROD)을 입력하세요."));
  }
  EXPECT_EQ(stored(), before);
  SampleRequest weighed = request(2, {500.0, 500.2});
  weighed.prod = QStringLiteral("P-1");
  const SaveOutcome reference = store().save_sample(weighed);
  ASSERT_TRUE(reference.reference.has_value());
  EXPECT_TRUE(reference.reference->is_first_registration);

  // The all-groups characteristic: one sample per group, whichever group is chosen.
  SampleRequest everywhere = request(301, {5.0});
  everywhere.prd_grp_1 = QStringLiteral("AIO");
  const SaveOutcome all = store().save_sample(everywhere);
  ASSERT_EQ(all.groups.size(), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID IN (301, 302)").arg(tables().raw)), 2);
  ASSERT_TRUE(all.verdict.has_value());
  EXPECT_EQ(scalar(QStringLiteral("SELECT CHAR_ID FROM %1 WHERE GROUP_ID = ?").arg(tables().raw), {all.group_id}),
            301);

  // A re-measure replaces the first sample in the same call.
  SampleRequest again = request(101, {10.0, 10.1, 10.2, 9.8, 10.2});
  again.replaces = plain.group_id;
  const SaveOutcome replaced = store().save_sample(again);
  EXPECT_NE(replaced.group_id, plain.group_id);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ?").arg(tables().raw), {plain.group_id}),
            0);
  EXPECT_TRUE(store().load_open_events(101).isEmpty()) << "the replaced sample's event is not asked about";
}

SPC_INSTANTIATE_ENGINES(SampleChecks);

}  // namespace
