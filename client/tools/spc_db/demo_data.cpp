/*
 * Fills an empty database with demonstration data: characteristics, accounts, a month of
 * measurements, and causes and actions. The caller first gets accounts with fresh plain-text
 * passwords from new_accounts() and passes them to load(), which stores only hashes and returns
 * the accounts it created. load() does nothing when the master table already has rows. Everything
 * it writes goes through one connection in one transaction, and the history refers to the
 * characteristics by the same CHAR_ID values inserted before it.
 */
#include "demo_data.h"

#include "store/reason_code_csv.h"

#include "store/auth_manager.h"
#include "store/data_logic.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/sql_dialect.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>

#include <cmath>
#include <cstring>

namespace demo_data {
namespace {

// One row of the master table. The strings are UTF-8 literals, and a limit without a value is
// stored as NULL, as with the one-sided jitter characteristics, which have an upper limit only.
struct DemoChar {
  int char_id;
  const char* group;
  const char* type;
  const char* name;
  int sample_size;
  const char* collect_type;
  std::optional<double> usl;
  std::optional<double> lsl;
  std::optional<double> target;
  const char* unit;
  const char* use_weight_ref;
  const char* active;
};

// Shared by the jitter rows of all three product groups, so that their names stay identical.
const char kJitter[] = "[4공정] 네트워크 응답 변동성 (Jitter)";

// clang-format off
const DemoChar kChars[] = {
  {101, "DT",  "PROCESS", "[1공정] 체결 토크",        5, "AUTO",   12.0,   8.0,   10.0,   "kgf·cm", "N", "Y"},
  {102, "DT",  "PROCESS", "[2공정] 소비 전력",        1, "AUTO",   65.0,   55.0,  60.0,   "W",      "N", "Y"},
  {103, "DT",  "PROCESS", "[3공정] CPU 팬 회전수",    1, "AUTO",   2500.0, 800.0, 1500.0, "RPM",    "N", "Y"},
  {104, "DT",  "PROCESS", kJitter,                    1, "AUTO",   5.0,    std::nullopt, 0.0, "ms",  "N", "Y"},
  {105, "DT",  "QUALITY", "외관 치수 (폭)",           5, "MANUAL", 120.5,  119.5, 120.0,  "mm",     "N", "Y"},
  {106, "DT",  "QUALITY", "제품 중량 편차",           5, "MANUAL", 0.5,    -0.5,  0.0,    "g",      "Y", "Y"},
  {107, "DT",  "QUALITY", "구 체결 토크 규격",        5, "MANUAL", 11.0,   9.0,   10.0,   "kgf·cm", "N", "N"},
  {201, "AIO", "PROCESS", "[1공정] 체결 토크",        5, "AUTO",   14.0,   10.0,  12.0,   "kgf·cm", "N", "Y"},
  {202, "AIO", "PROCESS", "[2공정] 소비 전력",        1, "AUTO",   95.0,   80.0,  88.0,   "W",      "N", "Y"},
  {204, "AIO", "PROCESS", kJitter,                    1, "AUTO",   5.0,    std::nullopt, 0.0, "ms",  "N", "Y"},
  {205, "AIO", "QUALITY", "화면 밝기",                1, "MANUAL", 400.0,  300.0, 350.0,  "cd/m²",  "N", "Y"},
  {301, "NPC", "PROCESS", "[1공정] 체결 토크",        5, "AUTO",   10.0,   6.0,   8.0,    "kgf·cm", "N", "Y"},
  {304, "NPC", "PROCESS", kJitter,                    1, "AUTO",   5.0,    std::nullopt, 0.0, "ms",  "N", "Y"},
  {305, "NPC", "QUALITY", "외관 치수 (두께)",         5, "MANUAL", 20.2,   19.8,  20.0,   "mm",     "N", "Y"},
};
// clang-format on

QString generate_password() {
  // No look-alike characters (0/O, 1/l/I).
  static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  QString out;
  for (int i = 0; i < 12; ++i) {
    // Draws from the system generator, unlike the history, whose sequence is meant to repeat. The
    // size less one leaves out the terminating zero: 55 characters, indexes 0 to 54.
    out += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(
        static_cast<int>(sizeof(kAlphabet) - 1))]);
  }
  return out;
}

// The literals hold Hangul and signs such as "²", so they must be decoded as UTF-8.
QVariant text(const char* s) { return QString::fromUtf8(s); }

// Samples of the last 30 days (none today) for the active characteristics
// with both limits and no weight reference, so that the control chart has a history to
// show: values around the target, sigma a tenth of the tolerance, a
// repeatable sequence.
void add_history(DbConnection& conn, const db_manager::TableSet& tables) {
  // The fixed seed repeats the values, not the dates, which count back from today. All
  // characteristics draw from this one generator in table order, so adding or moving a row in
  // kChars changes the values of those after it.
  QRandomGenerator random(20240101);
  const auto gauss = [&random](double mean, double sigma) {
    // Box-Muller
    const double u1 = std::max(random.generateDouble(), 1e-12);
    // Two separate statements fix the order of the draws. The floor on u1 avoids log(0), which
    // generateDouble() could otherwise cause as it may return 0, and limits a value to about 7.4
    // sigma from the mean.
    const double u2 = random.generateDouble();
    return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  };
  const SqlDialect& d = conn.dialect();
  // The dialect decides how the new GROUP_ID comes back, so this statement belongs together with
  // read_identity() below.
  const QString insert_group = d.insert_returning_identity(
      QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                     "VALUES (?, ?, ?, 'op01', ?)")
          .arg(tables.group),
      QStringLiteral("GROUP_ID"));
  const QString insert_raw =
      QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, USL, LSL, TARGET_VAL, "
                     "VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, REP_VAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .arg(tables.raw);
  const QDate today = QDate::currentDate();
  for (const DemoChar& c : kChars) {
    // Leaves out the jitter rows (no lower limit), 106 (weight reference) and 107 (inactive). The
    // other nine get 30 samples each, 270 in all.
    if (std::strcmp(c.use_weight_ref, "Y") == 0 || std::strcmp(c.active, "Y") != 0 || !c.target ||
        !c.usl || !c.lsl) {
      continue;
    }
    const double tolerance = *c.usl - *c.lsl;
    // Runs from the oldest day to yesterday, so rows are inserted in time order for each
    // characteristic.
    for (int day = 30; day >= 1; --day) {
      const QDate date = today.addDays(-day);
      // The hour depends on the characteristic and lies between 9 and 16: for 101, 101 % 8 = 5
      // gives 14:00.
      const QDateTime when(date, QTime(9 + (c.char_id % 8), 0));
      // SQLite is given the time as text with milliseconds, in a form that also sorts by time;
      // other engines get a real date-time value.
      const QVariant stamp = d.engine() == Engine::Sqlite
                                 ? QVariant(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                                 : QVariant(when);
      const QString date_text = date.toString(Qt::ISODate);
      QVariantList values;
      // The table has five value columns, so a sample is either five values or a single one.
      const int n = c.sample_size >= 2 ? 5 : 1;
      for (int i = 0; i < n; ++i) {
        // Rounded to three decimals. For 101 the tolerance is 12 - 8 = 4, so the values scatter
        // around 10 with a sigma of 0.4.
        values << std::round(gauss(*c.target, tolerance / 10.0) * 1000.0) / 1000.0;
      }
      const auto rep = data_logic::calc_rep_val(values);
      // The lot number is made of product group and day, for example "DT-20240115-01".
      // Characteristics of one group therefore share it on the same day, though each sample has
      // its own group row.
      QSqlQuery q = conn.exec(insert_group, {date_text, stamp,
                                             QStringLiteral("%1-%2-01").arg(text(c.group).toString(),
                                                                            date.toString(QStringLiteral("yyyyMMdd"))),
                                             text(c.group)});
      // Taken from the query that did the insert, before the raw row that needs it as GROUP_ID.
      const qint64 id = d.read_identity(q);
      QVariantList p{id, c.char_id, date_text, stamp, number_or_null(c.usl), number_or_null(c.lsl),
                     number_or_null(c.target)};
      // The statement always binds all five value columns; for a single value, VAL_2 to VAL_5 are
      // filled with nulls.
      for (int i = 0; i < 5; ++i) {
        p << (i < values.size() ? values.at(i) : null_number());
      }
      p << *rep;
      conn.exec(insert_raw, p);
    }
  }
}

}  // namespace

// Touches no database. The passwords are new on each call and exist in plain text only in the
// returned list. The id op01 is also the WORKER_ID written into the history, so the two must stay
// the same.
QList<DemoAccount> new_accounts() {
  return {
      {QStringLiteral("admin"), QStringLiteral("관리자"), generate_password(), true},
      {QStringLiteral("op01"), QStringLiteral("김작업"), generate_password(), false},
  };
}

QList<DemoAccount> load(DbConnection& conn, const db_manager::TableSet& tables,
                        const QList<DemoAccount>& accounts) {
  QSqlQuery count = conn.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables.master));
  // Only the master table decides. An empty result tells the caller that none of its accounts were
  // created and that their passwords are of no use.
  if (count.next() && count.value(0).toInt() > 0) {
    return {};
  }
  // Begun after the check, so a database that already has data is left without opening a
  // transaction.
  Transaction tx(conn);
  const QString insert_char =
      QStringLiteral(
          "INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, "
          "USL, LSL, TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .arg(tables.master);
  for (const DemoChar& c : kChars) {
    conn.exec(insert_char, {c.char_id, text(c.group), text(c.type), text(c.name), c.sample_size,
                            text(c.collect_type), number_or_null(c.usl), number_or_null(c.lsl),
                            number_or_null(c.target), text(c.unit), text(c.use_weight_ref),
                            text(c.active)});
  }
  const QString insert_user =
      QStringLiteral(
          "INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, IS_ACTIVE) "
          "VALUES (?, ?, ?, ?, ?, 'Y')")
          .arg(tables.user);
  QList<DemoAccount> created;
  for (const DemoAccount& a : accounts) {
    // The password is hashed only here, while the list returned keeps the plain text for the
    // caller. The administrator gets all three product groups, the operator not NPC.
    conn.exec(insert_user,
              {a.user_id, a.user_name, auth_manager::hash_password(a.password),
               a.is_admin ? QStringLiteral("DT,AIO,NPC") : QStringLiteral("DT, AIO"),
               a.is_admin ? QStringLiteral("Y") : QStringLiteral("N")});
    created.append(a);
  }
  add_history(conn, tables);
  // A few causes and actions, one limited to a product group.
  const QList<ReasonCode> codes = {
      {QLatin1String(ooc::CAUSE), QStringLiteral("C01"), QStringLiteral("공구 마모"), true, {}},
      {QLatin1String(ooc::CAUSE), QStringLiteral("C02"), QStringLiteral("자재 불량"), true, {}},
      {QLatin1String(ooc::CAUSE), QStringLiteral("C03"), QStringLiteral("측정 오류"), true, {}},
      {QLatin1String(ooc::CAUSE), QStringLiteral("C04"), QStringLiteral("설비 온도 이상"), true, QStringLiteral("DT")},
      {QLatin1String(ooc::ACTION), QStringLiteral("A01"), QStringLiteral("공구 교체"), true, {}},
      {QLatin1String(ooc::ACTION), QStringLiteral("A02"), QStringLiteral("재측정"), true, {}},
      {QLatin1String(ooc::ACTION), QStringLiteral("A03"), QStringLiteral("설비 조정"), true, {}},
      {QLatin1String(ooc::ACTION), QStringLiteral("A04"), QStringLiteral("자재 격리"), true, {}},
  };
  for (const ReasonCode& c : codes) {
    // Uses the same connection, so the codes are part of the transaction as well.
    reason_code_csv::upsert(conn, tables, c);
  }
  // Comes after the last insert, so the characteristics, accounts, history and codes are committed
  // together.
  tx.commit();
  return created;
}

}  // namespace demo_data
