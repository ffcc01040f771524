// The Gage R&R rules over HTTPS: PINs, lockout, registrations, proxy
// registrations and the end of an operator's share.
#include "relay_fixture.h"

#include "relay/grr_store.h"
#include "store/request_ledger.h"

#include "store/db_connection.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Sets up one study with two operators, two parts and two trials: 4 cells for each operator and 8
// in all. The tests count on these numbers. Requests go over HTTPS, while the study, new PINs and
// the row counts go straight to the database.
class RelayGrr : public RelayInProcess {
 protected:
  void SetUp() override {
    RelayInProcess::SetUp();
    t_ = grr_store::tables(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    grr_store::Study s;
    s.study_code = QStringLiteral("GRR-2026-0001");
    s.study_name = QStringLiteral("체결 토크 게이지");
    s.dev_id = QStringLiteral("TQ-07");
    s.dev_name = QStringLiteral("토크미터");
    s.unit = QStringLiteral("Nm");
    s.num_operators = 2;
    s.num_parts = 2;
    s.num_trials = 2;
    s.usl = 10.0;
    s.lsl = 0.0;
    // The guard band from 0.2 to 9.8 lies inside the limits from 0 to 10. A value such as 10.0 is
    // therefore within the limits but outside the band, which RegistrationRules makes use of.
    s.usl_guard = 9.8;
    s.lsl_guard = 0.2;
    s.is_guard_band = QStringLiteral("Y");
    study_id_ = grr_store::create_study(c, t_, s);
    // add_operator() returns the PIN it issued. The tests keep both, since later only a hash is
    // found in the operator table.
    pin1_ = grr_store::add_operator(c, t_, s.study_code, QStringLiteral("op01"), QStringLiteral("김측정"));
    pin2_ = grr_store::add_operator(c, t_, s.study_code, QStringLiteral("op02"), QStringLiteral("이측정"));
  }

  RelayAnswer auth(const QString& operator_id, const QString& pin) {
    return call(QStringLiteral("grr_authenticate_operator"),
                {{QStringLiteral("study_code"), QStringLiteral("GRR-2026-0001")},
                 {QStringLiteral("operator_id"), operator_id},
                 {QStringLiteral("pin"), pin}});
  }

  // Registers a value as the operator, with the PIN. The value is passed as text, so that a test
  // can also send something that is not a number. Without a request_id the field is left out
  // altogether, and sending the same cell again is then a new registration.
  RelayAnswer post(const QString& op, const QString& pin, int part, int trial, const QString& value,
                   const QString& request_id = QString()) {
    FieldList fields{{QStringLiteral("study_id"), QString::number(study_id_)},
                     {QStringLiteral("part_no"), QString::number(part)},
                     {QStringLiteral("trial_no"), QString::number(trial)},
                     {QStringLiteral("measured_value"), value},
                     {QStringLiteral("worker_id"), op},
                     {QStringLiteral("pin"), pin}};
    if (!request_id.isEmpty()) {
      fields.push_back({QStringLiteral("request_id"), request_id});
    }
    return call(QStringLiteral("grr_post_measurement"), fields);
  }

  // Registers for an operator as the administrator: worker_id is admin, the operator goes into
  // proxy_operator_id, and no PIN is sent. The cell counts towards that operator's share.
  RelayAnswer proxy_post(const QString& op, int part, int trial, const QString& value) {
    return call(QStringLiteral("grr_post_measurement"),
                {{QStringLiteral("study_id"), QString::number(study_id_)},
                 {QStringLiteral("part_no"), QString::number(part)},
                 {QStringLiteral("trial_no"), QString::number(trial)},
                 {QStringLiteral("measured_value"), value},
                 {QStringLiteral("worker_id"), QStringLiteral("admin")},
                 {QStringLiteral("proxy_operator_id"), op}});
  }

  int measurements() { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t_.meas)); }

  // Gives a PIN of six digits that is sure to differ: the next number, with 999999 wrapping round
  // to 000000 and leading zeros kept, so 000041 becomes 000042. The given PIN must be numeric.
  QString wrong(const QString& pin) {
    return QStringLiteral("%1").arg((pin.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
  }

  grr_store::Tables t_;
  qint64 study_id_ = 0;
  QString pin1_;
  QString pin2_;
};

TEST_P(RelayGrr, LookupAndPinAuthentication) {
  const RelayAnswer look = call(QStringLiteral("grr_get_study_operators"),
                                {{QStringLiteral("study_code"), QStringLiteral("GRR-2026-0001")}});
  ASSERT_TRUE(look.ok()) << look.msg().toStdString();
  const QJsonObject d = look.data().toObject();
  EXPECT_EQ(d[QStringLiteral("study_name")].toString(), QStringLiteral("체결 토크 게이지"));
  EXPECT_EQ(d[QStringLiteral("is_guard_band")].toString(), QStringLiteral("Y"));
  EXPECT_EQ(d[QStringLiteral("num_parts")].toInt(), 2);
  const QJsonArray ops = d[QStringLiteral("operators")].toArray();
  ASSERT_EQ(ops.size(), 2);
  EXPECT_EQ(ops[0][QStringLiteral("operator_id")].toString(), QStringLiteral("op01"));
  EXPECT_EQ(ops[1][QStringLiteral("operator_name")].toString(), QStringLiteral("이측정"));

  const RelayAnswer right = auth(QStringLiteral("op01"), pin1_);
  ASSERT_TRUE(right.ok()) << right.msg().toStdString();
  EXPECT_EQ(right.data()[QStringLiteral("study_id")].toInteger(), study_id_);
  EXPECT_EQ(right.data()[QStringLiteral("operator_name")].toString(), QStringLiteral("김측정"));
  EXPECT_EQ(right.data()[QStringLiteral("study_code")].toString(), QStringLiteral("GRR-2026-0001"));

  struct Case {
    const char* what;
    QString op;
    QString pin;
    QString msg;
  };
  // The two PINs may happen to be equal, and op02's PIN would then open op01. In that case a PIN
  // made by wrong() is used. Five failures are allowed, so the first one leaves 4 tries. An
  // operator outside the study gets a different message without a count.
  const Case cases[] = {
      {"another operator's PIN", QStringLiteral("op01"), pin2_ == pin1_ ? wrong(pin1_) : pin2_,
       QStringLiteral("PIN이 올바르지 않습니다. (남은 시도 4회)")},
      {"unknown operator", QStringLiteral("op09"), pin1_, QStringLiteral("이 스터디의 측정자가 아닙니다: op09")},
  };
  for (const Case& c : cases) {
    const RelayAnswer a = auth(c.op, c.pin);
    EXPECT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.msg(), c.msg) << c.what;
  }
  const RelayAnswer unknown = call(QStringLiteral("grr_get_study_operators"),
                                   {{QStringLiteral("study_code"), QStringLiteral("GRR-X")}});
  EXPECT_EQ(unknown.msg(), QStringLiteral("스터디를 찾을 수 없습니다: GRR-X"));

  // The administrator's form carries no PIN and gets the roster.
  const RelayAnswer admin = call(QStringLiteral("grr_authenticate_operator"),
                                 {{QStringLiteral("study_code"), QStringLiteral("GRR-2026-0001")},
                                  {QStringLiteral("operator_id"), QStringLiteral("admin")}});
  ASSERT_TRUE(admin.ok()) << admin.msg().toStdString();
  // Both operators of the study are offered for proxy registration.
  EXPECT_EQ(admin.data()[QStringLiteral("proxy_candidates")].toArray().size(), 2);
  EXPECT_EQ(admin.data()[QStringLiteral("study_id")].toInteger(), study_id_);
}

// A refusal for an operator who is not in the study takes as long as one
// for a wrong PIN, so the time of the answer does not tell which IDs exist.
TEST_P(RelayGrr, UnknownOperatorTakesAsLongAsAWrongPin) {
  auth(QStringLiteral("nobody"), QStringLiteral("123456"));  // the first one also makes the stand-in digest
  // Interleaved rounds, medians: the machine's load hits all three alike.
  // Wrong PINs go to two operators in turn, so that neither is locked.
  std::vector<qint64> wrong_pin, unknown, unknown_post;
  // Times one whole request, HTTPS included, in whole milliseconds. The request must be refused,
  // or its time would say nothing about refusals.
  const auto timed = [](std::vector<qint64>& into, const std::function<RelayAnswer()>& f) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(f().ok());
    into.push_back(timer.elapsed());
  };
  for (int round = 0; round < 5; ++round) {
    // In five rounds op01 gets three wrong PINs and op02 two, both below the limit of five. A
    // locked operator could be refused in a different time.
    const bool first = round % 2 == 0;
    timed(wrong_pin, [&] {
      return auth(first ? QStringLiteral("op01") : QStringLiteral("op02"), wrong(first ? pin1_ : pin2_));
    });
    timed(unknown, [&] { return auth(QStringLiteral("nobody"), QStringLiteral("123456")); });
    timed(unknown_post, [&] { return post(QStringLiteral("nobody"), QStringLiteral("123456"), 1, 1, QStringLiteral("5")); });
  }
  // Takes a copy, because sorting would otherwise reorder the figures. With five entries the
  // median is the one at index 2, so a single slow request does not move it far.
  const auto median = [](std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("[ figures ] median refusal: wrong PIN %lld ms, unknown operator %lld ms (authenticate), %lld ms (post)\n",
              static_cast<long long>(median(wrong_pin)), static_cast<long long>(median(unknown)),
              static_cast<long long>(median(unknown_post)));
  // Gives the comparisons below their meaning: if a wrong PIN took 0 ms, they would hold for any
  // time.
  EXPECT_GE(median(wrong_pin), 10) << "a wrong PIN costs a PBKDF2 run";
  // The unknown operator must take at least half as long as the wrong PIN; with 80 ms for the
  // wrong PIN, 40 ms is enough. The margin allows for noise, and a longer time is not checked.
  EXPECT_GE(median(unknown) * 2, median(wrong_pin));
  EXPECT_GE(median(unknown_post) * 2, median(wrong_pin));
}

TEST_P(RelayGrr, FiveRefusedPinsLockTheOperatorUntilANewPin) {
  // A success in between starts the count again.
  EXPECT_FALSE(auth(QStringLiteral("op01"), wrong(pin1_)).ok());
  // If this success did not clear the failure before it, the first refusal in the loop would
  // report 3 tries left and not 4.
  EXPECT_TRUE(auth(QStringLiteral("op01"), pin1_).ok());
  // The tries left go 4, 3, 2, 1, and the fifth refusal reports the lock. The expected text is
  // worked out from 5, so it has to be adapted if MAX_PIN_FAILURES changes.
  for (int i = 1; i <= grr_store::MAX_PIN_FAILURES; ++i) {
    const RelayAnswer a = auth(QStringLiteral("op01"), wrong(pin1_));
    EXPECT_FALSE(a.ok());
    if (i < grr_store::MAX_PIN_FAILURES) {
      EXPECT_EQ(a.msg(), QStringLiteral("PIN이 올바르지 않습니다. (남은 시도 %1회)").arg(5 - i));
    } else {
      EXPECT_TRUE(a.msg().contains(QStringLiteral("잠겼습니다"))) << a.msg().toStdString();
    }
  }
  // Locked: the right PIN no longer opens, neither at entry nor when posting.
  EXPECT_TRUE(auth(QStringLiteral("op01"), pin1_).msg().contains(QStringLiteral("잠겼습니다")));
  // The cell is free and the value is within the limits, so the lock is what stops this
  // registration.
  EXPECT_FALSE(post(QStringLiteral("op01"), pin1_, 1, 1, QStringLiteral("5.0")).ok());
  EXPECT_EQ(measurements(), 0);
  // The other operator is not affected.
  EXPECT_TRUE(auth(QStringLiteral("op02"), pin2_).ok());

  DbConnection c = DbConnection::open(db_->db(), 5);
  // The new PIN is issued directly in the database. That it opens at once shows that issuing also
  // lifts the lock.
  const QString fresh = grr_store::issue_pin(c, t_, QStringLiteral("GRR-2026-0001"), QStringLiteral("op01"));
  EXPECT_TRUE(auth(QStringLiteral("op01"), fresh).ok());
}

TEST_P(RelayGrr, RegistrationRules) {
  const RelayAnswer first = post(QStringLiteral("op01"), pin1_, 1, 1, QStringLiteral("5.0"));
  ASSERT_TRUE(first.ok()) << first.msg().toStdString();
  EXPECT_EQ(first.data()[QStringLiteral("my_done")].toInt(), 1);
  // The total is the operator's own share, 2 parts by 2 trials, and not the study's 8.
  EXPECT_EQ(first.data()[QStringLiteral("my_total")].toInt(), 4);

  struct Case {
    const char* what;
    int part;
    int trial;
    QString value;
    QString msg;
  };
  // Each case sends the right PIN and breaks a single rule. The cases about the value use Trial 2
  // of Part 1, which is still free, so the taken cell cannot be the reason. 10.000001 is just
  // above the upper limit, and Trial 0 shows that numbering starts at 1.
  const Case refused[] = {
      {"same cell again", 1, 1, QStringLiteral("5.1"), QStringLiteral("이미 등록된 측정입니다 (Part 1 · Trial 1).")},
      {"above USL", 1, 2, QStringLiteral("10.000001"), QStringLiteral("입력값이 고객 규격을 벗어나 등록할 수 없습니다.")},
      {"below LSL", 1, 2, QStringLiteral("-0.5"), QStringLiteral("입력값이 고객 규격을 벗어나 등록할 수 없습니다.")},
      {"part outside the design", 3, 1, QStringLiteral("5.0"), QStringLiteral("Part 번호는 1 ~ 2 사이여야 합니다.")},
      {"trial outside the design", 1, 0, QStringLiteral("5.0"), QStringLiteral("Trial 번호는 1 ~ 2 사이여야 합니다.")},
      {"value not a number", 1, 2, QStringLiteral("5,0"), QStringLiteral("'measured_value' 값이 숫자가 아닙니다: '5,0'")},
      {"value not finite", 1, 2, QStringLiteral("nan"), QStringLiteral("'measured_value' 값이 숫자가 아닙니다: 'nan'")},
  };
  for (const Case& c : refused) {
    const RelayAnswer a = post(QStringLiteral("op01"), pin1_, c.part, c.trial, c.value);
    EXPECT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.msg(), c.msg) << c.what;
  }
  // Only the first registration is stored; none of the seven refusals left a row.
  EXPECT_EQ(measurements(), 1);
  // A wrong PIN on a registration is refused and counted.
  EXPECT_EQ(post(QStringLiteral("op01"), wrong(pin1_), 1, 2, QStringLiteral("5.0")).msg(),
            QStringLiteral("PIN이 올바르지 않습니다. (남은 시도 4회)"));
  EXPECT_EQ(measurements(), 1);

  // A limit itself is inside; beyond the guard band is kept as borderline.
  ASSERT_TRUE(post(QStringLiteral("op01"), pin1_, 1, 2, QStringLiteral("10.0")).ok());
  ASSERT_TRUE(post(QStringLiteral("op01"), pin1_, 2, 1, QStringLiteral("9.8")).ok());
  // 10.0 is beyond the guard limit of 9.8 and counts as borderline, while 9.8 lies on that limit
  // and does not. Hence exactly one row.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE VERDICT = 'BORDERLINE'").arg(t_.meas)), 1);
  // The rows are 5.0, 10.0 and 9.8. The host is the loopback address because the test's client
  // connects from the same machine.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CLIENT_HOST = '127.0.0.1' AND "
                                  "REGISTERED_BY = 'op01'")
                       .arg(t_.meas)),
            3);

  const RelayAnswer progress = call(QStringLiteral("grr_get_progress"),
                                    {{QStringLiteral("study_id"), QString::number(study_id_)},
                                     {QStringLiteral("worker_id"), QStringLiteral("op01")}});
  ASSERT_TRUE(progress.ok());
  const QJsonArray done = progress.data()[QStringLiteral("my_completed")].toArray();
  ASSERT_EQ(done.size(), 3);
  // The third entry is Part 2, Trial 1, which was also registered last.
  EXPECT_EQ(done[2][QStringLiteral("part_no")].toInt(), 2);
  EXPECT_EQ(done[2][QStringLiteral("trial_no")].toInt(), 1);
}

TEST_P(RelayGrr, ProxyRegistrationIsRecordedAsSuch) {
  // op02 has not entered a PIN in this test, so the registration rests on the administrator's
  // request alone.
  const RelayAnswer a = proxy_post(QStringLiteral("op02"), 2, 2, QStringLiteral("4.5"));
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  EXPECT_EQ(a.data()[QStringLiteral("my_done")].toInt(), 1);
  // The row belongs to op02 but names admin as the one who registered it, and the host column
  // holds a fixed text where a registration by the operator has an address.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE OPERATOR_ID = 'op02' AND "
                                  "REGISTERED_BY = 'admin' AND CLIENT_HOST = 'admin proxy'")
                       .arg(t_.meas)),
            1);
  // Acting for someone else does not skip the check that the operator belongs to the study.
  EXPECT_EQ(proxy_post(QStringLiteral("op09"), 1, 1, QStringLiteral("4.5")).msg(),
            QStringLiteral("이 스터디의 측정자가 아닙니다: op09"));

  const FieldList q{{QStringLiteral("study_id"), QString::number(study_id_)},
                    {QStringLiteral("worker_id"), QStringLiteral("admin")}};
  const RelayAnswer v = call(QStringLiteral("grr_get_guard_verdict"), q);
  ASSERT_TRUE(v.ok()) << v.msg().toStdString();
  const QJsonArray ms = v.data()[QStringLiteral("measurements")].toArray();
  ASSERT_EQ(ms.size(), 1);
  EXPECT_EQ(ms[0][QStringLiteral("operator_id")].toString(), QStringLiteral("op02"));
  EXPECT_EQ(ms[0][QStringLiteral("part_no")].toInt(), 2);
  EXPECT_FALSE(ms[0].toObject().contains(QStringLiteral("measured_value")));  // blind
  // The same request in an operator's name is refused; the verdicts are for the administrator.
  EXPECT_FALSE(call(QStringLiteral("grr_get_guard_verdict"),
                    {{QStringLiteral("study_id"), QString::number(study_id_)},
                     {QStringLiteral("worker_id"), QStringLiteral("op01")}})
                   .ok());
}

// The share's last registration discards the PIN: sent again because its
// answer was lost, it must still get its first answer, not a refusal.
TEST_P(RelayGrr, ARegistrationSentAgainUnderItsIdGetsTheFirstAnswer) {
  for (int p = 1; p <= 2; ++p) {
    for (int t = 1; t <= 2; ++t) {
      // One id for each cell, used for both requests. With the cell at Part 2, Trial 2 the first
      // request completes the share, so the second can succeed only if the id is looked up before
      // the PIN is checked.
      const QString id = request_ledger::new_id();
      const RelayAnswer first = post(QStringLiteral("op01"), pin1_, p, t, QStringLiteral("5.0"), id);
      const RelayAnswer again = post(QStringLiteral("op01"), pin1_, p, t, QStringLiteral("5.0"), id);
      ASSERT_TRUE(first.ok()) << first.msg().toStdString();
      ASSERT_TRUE(again.ok()) << again.msg().toStdString();
      // The repeated answer is the stored one: my_done does not go up a second time.
      EXPECT_EQ(again.data(), first.data());
    }
  }
  // Eight requests were answered, but only four rows were stored.
  EXPECT_EQ(measurements(), 4);
  // The same cell, PIN and value under a new id, so only the id separates this from a repeat.
  const RelayAnswer other = post(QStringLiteral("op01"), pin1_, 1, 1, QStringLiteral("5.0"), request_ledger::new_id());
  EXPECT_FALSE(other.ok()) << "a new registration of a done share is still refused";
}

TEST_P(RelayGrr, CompletedShareDiscardsThePinAndTheStudyEnds) {
  const RelayAnswer meta0 = call(QStringLiteral("grr_get_study_meta"),
                                 {{QStringLiteral("study_id"), QString::number(study_id_)},
                                  {QStringLiteral("worker_id"), QStringLiteral("op01")}});
  ASSERT_TRUE(meta0.ok());
  const QJsonObject m = meta0.data().toObject();
  EXPECT_EQ(m[QStringLiteral("usl")].toDouble(), 10.0);
  EXPECT_EQ(m[QStringLiteral("lsl_guard")].toDouble(), 0.2);
  // 2 operators by 2 parts by 2 trials: here the whole study is counted, unlike my_total.
  EXPECT_EQ(m[QStringLiteral("total_measurements")].toInt(), 8);
  EXPECT_EQ(m[QStringLiteral("unit")].toString(), QStringLiteral("Nm"));

  int last_done = 0;
  for (int p = 1; p <= 2; ++p) {
    for (int t = 1; t <= 2; ++t) {
      const RelayAnswer a = post(QStringLiteral("op01"), pin1_, p, t, QStringLiteral("5.0"));
      ASSERT_TRUE(a.ok()) << a.msg().toStdString();
      last_done = a.data()[QStringLiteral("my_done")].toInt();
    }
  }
  EXPECT_EQ(last_done, 4);
  // The hash itself is gone from the row, so the old PIN has nothing left to be checked against.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE OPERATOR_ID = 'op01' AND PIN_HASH IS NULL")
                       .arg(t_.oper)),
            1);
  // The message says that the measuring is finished, which keeps this case apart from a wrong PIN
  // or a lock.
  EXPECT_EQ(auth(QStringLiteral("op01"), pin1_).msg(), QStringLiteral("측정을 모두 마쳐 PIN이 폐기되었습니다."));

  const FieldList admin{{QStringLiteral("worker_id"), QStringLiteral("admin")}};
  // op01 has finished, but op02's four cells are still open, so the study stays in measurement.
  EXPECT_EQ(call(QStringLiteral("grr_list_my_studies"), admin).data()[QStringLiteral("studies")][0]
                [QStringLiteral("status")].toString(),
            QStringLiteral("IN_MEASURE"));
  // Proxy registrations complete op02's share, which also shows that they count towards the end of
  // the study.
  for (int p = 1; p <= 2; ++p) {
    for (int t = 1; t <= 2; ++t) {
      ASSERT_TRUE(proxy_post(QStringLiteral("op02"), p, t, QStringLiteral("5.5")).ok());
    }
  }
  // Done studies are no longer offered nor measured.
  EXPECT_TRUE(call(QStringLiteral("grr_list_my_studies"), admin).data()[QStringLiteral("studies")]
                  .toArray()
                  .isEmpty());
  EXPECT_EQ(call(QStringLiteral("grr_get_study_operators"),
                 {{QStringLiteral("study_code"), QStringLiteral("GRR-2026-0001")}})
                .msg(),
            QStringLiteral("측정이 끝난 스터디입니다: GRR-2026-0001"));
  // Four registrations by op01 and four for op02 fill the design exactly.
  EXPECT_EQ(measurements(), 8);
}

// Runs every test above once on SQLite and once on PostgreSQL, each time with a fresh database and
// newly issued PINs.
SPC_RELAY_ENGINES(RelayGrr);

}  // namespace
