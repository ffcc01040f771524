/*
 * Fills a fresh database with accounts, measured characteristics, out-of-control events and a Gage
 * R&R study, so that the web tests have known states to look for. One connection writes accounts
 * and samples in a single transaction, with small helpers that insert one account, characteristic
 * or sample each. That transaction must be committed before the events are made, since SqlStore
 * opens connections of its own, which cannot see uncommitted rows. The study is written last, on
 * the first connection. GROUP_IDs come from a shared counter that restarts with each seeding.
 */
#include "web_fixture.h"

#include "relay/grr_store.h"
#include "store/auth_manager.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/sql_store.h"

#include <QDateTime>
#include <QVariantList>

#include <cmath>
#include <tuple>

namespace web_fixture {
namespace {

// Counted here and not by the database, so the IDs are known before the insert; seed() sets it
// back to 1 for each new database.
qint64 next_group = 1;

// One stored sample measured `days_ago` days ago at 09:00 (today: now);
// returns its GROUP_ID.
qint64 sample(DbConnection& c, const db_manager::TableSet& t, int char_id, const QString& group, int days_ago,
            const QVariantList& vals, double rep, int seq) {
  const QDate day = QDate::currentDate().addDays(-days_ago);
  const QString date = day.toString(Qt::ISODate);
  // Today's samples take their minute from seq: 24 gives 00:24:00 and 59 gives 00:59:00, so a
  // higher seq sorts later on the same day. Earlier days hold one time, 09:00:00.
  const QString dt = days_ago == 0 ? QStringLiteral("%1 00:%2:00").arg(date).arg(seq % 60, 2, 10, QLatin1Char('0'))
                                   : QStringLiteral("%1 09:00:00").arg(date);
  const qint64 id = next_group++;
  c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                        "VALUES (?, ?, ?, ?, ?, ?)")
             .arg(t.group),
         {id, date, dt, QStringLiteral("L%1-%2").arg(char_id).arg(seq), QStringLiteral("op01"), group});
  // The five fixed values come first, in the order of the INSERT's columns; the loop then adds
  // column, placeholder and value together, so the three stay in step.
  QVariantList params{id, char_id, date, dt, rep};
  QString cols;
  QString marks;
  for (int i = 0; i < vals.size(); ++i) {
    cols += QStringLiteral(", VAL_%1").arg(i + 1);
    marks += QStringLiteral(", ?");
    params << vals[i];
  }
  // Two values, for instance, give ", VAL_1, VAL_2" and ", ?, ?". VAL columns beyond the given
  // values are left out of the insert.
  c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, REP_VAL%2) "
                        "VALUES (?, ?, ?, ?, ?%3)")
             .arg(t.raw, cols, marks),
         params);
  return id;
}

// The target is the middle of the limits: 12 and 8 give 10, 10.5 and 9.5 give 10 too.
void characteristic(DbConnection& c, const db_manager::TableSet& t, int id, const QString& group,
                    const QString& name, int n, double usl, double lsl) {
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, "
                        "USL, LSL, TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) "
                        "VALUES (?, ?, 'PROCESS', ?, ?, 'MANUAL', ?, ?, ?, 'mm', 'N', 'Y')")
             .arg(t.master),
         {id, group, name, n, usl, lsl, (usl + lsl) / 2});
}

void account(DbConnection& c, const db_manager::TableSet& t, const QString& id, const QString& password,
             const QString& is_admin) {
  c.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, IS_ACTIVE) "
                        "VALUES (?, ?, ?, 'DT', ?, 'Y')")
             .arg(t.user),
         {id, QStringLiteral("품질 %1").arg(id), auth_manager::hash_password(password), is_admin});
}

// A small deterministic wobble around 0 (no two neighbours alike).
double wobble(int i) { return std::sin(i * 2.3) * 0.05; }

}  // namespace

void seed(const DatabaseConfig& db) {
  next_group = 1;
  DbConnection c = DbConnection::open(db, 5);
  Transaction tx(c);
  account(c, db_manager::table_set(db, false), QLatin1String(ADMIN_ID), QLatin1String(ADMIN_PASSWORD),
          QStringLiteral("Y"));
  account(c, db_manager::table_set(db, false), QLatin1String(OPERATOR_ID), QLatin1String(OPERATOR_PASSWORD),
          QStringLiteral("N"));
  const auto t = db_manager::table_set(db, true);
  characteristic(c, t, 101, QStringLiteral("DT"), QStringLiteral("체결 토크"), 1, 12, 8);
  characteristic(c, t, 102, QStringLiteral("DT"), QLatin1String(SCRIPT_NAME), 1, 12, 8);
  characteristic(c, t, 103, QStringLiteral("AIO"), QStringLiteral("외경"), 5, 10.5, 9.5);
  characteristic(c, t, 104, QStringLiteral("AIO"), QStringLiteral("두께"), 1, 12, 8);
  qint64 newest_101 = 0;
  for (int i = 0; i < SAMPLES; ++i) {
    const int days_ago = SAMPLES - 1 - i;
    const bool newest = i == SAMPLES - 1;
    // The steady days stay within 10 ± 0.05, so 11.5 is far outside their spread yet still below
    // the USL of 12.
    const double v101 = newest ? 11.5 : 10 + wobble(i);
    newest_101 = sample(c, t, 101, QStringLiteral("DT"), days_ago, {v101}, v101, i);
    // The shifted index gives 102 and 104 other series than 101 on the same days.
    const double v102 = 10 + wobble(i + 7);
    sample(c, t, 102, QStringLiteral("DT"), days_ago, {v102}, v102, i);
    QVariantList five;
    double sum = 0;
    for (int k = 0; k < 5; ++k) {
      // Values swing between 9.7 and 10.3. A sine of amplitude 0.3 has a standard deviation of
      // about 0.21, and 0.5 / (3 × 0.21) is about 0.8, well below a Cpk of 1.33.
      const double v = 10 + std::sin(i * 1.7 + k * 2.1) * 0.3;
      five << v;
      sum += v;
    }
    sample(c, t, 103, QStringLiteral("AIO"), days_ago, five, sum / 5, i);
    const double v104 = 10 + wobble(i + 3);
    sample(c, t, 104, QStringLiteral("AIO"), days_ago, {v104}, v104, i);
  }
  // Today, after the newest of the window: one sample of 104 above USL.
  const qint64 above_usl = sample(c, t, 104, QStringLiteral("AIO"), 0, {12.4}, 12.4, 59);
  tx.commit();

  // Their events: 101's newest point recorded with cause and action, 104's
  // sample above USL still open.
  SqlStore store([&db](int timeout_s) { return DbConnection::open(db, timeout_s); }, t, QLatin1String(ADMIN_ID));
  for (const auto& [kind, code, text] : {std::tuple{ooc::CAUSE, CAUSE_CODE, CAUSE_TEXT},
                                         std::tuple{ooc::ACTION, ACTION_CODE, ACTION_TEXT}}) {
    // The codes are saved before record_event() below names them.
    ReasonCode rc;
    rc.kind = QLatin1String(kind);
    rc.code = QLatin1String(code);
    rc.text = QString::fromUtf8(text);
    store.save_reason_code(rc);
  }
  store.record_event(store.open_event(newest_101, 101, QStringLiteral("RULE"), {1}), QLatin1String(CAUSE_CODE),
                     QLatin1String(ACTION_CODE), QString::fromUtf8(EVENT_COMMENT));
  store.open_event(above_usl, 104, QStringLiteral("SPEC"), {});

  // A finished study: every cell registered.
  grr_store::create_schema(c, db);
  // The study goes to the test set, like the characteristics.
  const grr_store::Tables gt = grr_store::tables(db, true);
  grr_store::Study s;
  s.study_code = QStringLiteral("GRR-WEB-1");
  s.study_name = QStringLiteral("체결 토크 게이지");
  s.unit = QStringLiteral("Nm");
  s.num_operators = 2;
  s.num_parts = 3;
  s.num_trials = 2;
  s.usl = 12;
  s.lsl = 8;
  grr_store::create_study(c, gt, s);
  // Each PIN is kept because the registrations below must carry their operator's. A braced list is
  // evaluated left to right, so pins[0] belongs to op01, matching ops[0].
  const QString pins[] = {grr_store::add_operator(c, gt, s.study_code, QStringLiteral("op01"), QStringLiteral("김측정")),
                          grr_store::add_operator(c, gt, s.study_code, QStringLiteral("op02"), QStringLiteral("이측정"))};
  const qint64 study_id = grr_store::study_by_code(c, gt, s.study_code).study_id;
  const QString ops[] = {QStringLiteral("op01"), QStringLiteral("op02")};
  for (int o = 0; o < 2; ++o) {
    for (int p = 1; p <= 3; ++p) {
      for (int r = 1; r <= 2; ++r) {
        grr_store::Registration reg;
        reg.study_id = study_id;
        reg.operator_id = ops[o];
        reg.pin = pins[o];
        reg.part_no = p;
        reg.trial_no = r;
        // Parts differ by 0.5, operators by 0.02 and trials by 0.01, so the parts dominate: the
        // first cell is 9.51, the last (part 3, op02, trial 2) 10.54. The three loops fill 2 × 3 ×
        // 2 = 12 cells.
        reg.value = 9 + p * 0.5 + o * 0.02 + r * 0.01;
        reg.client_host = QStringLiteral("127.0.0.1");
        grr_store::post_measurement(c, gt, reg);
      }
    }
  }
}

QString web_section() { return QStringLiteral("[WEB]\nenabled = yes\nport = 0\n"); }

}  // namespace web_fixture
