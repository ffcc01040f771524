#include "demo_data.h"

#include "core/auth_manager.h"
#include "core/db_connection.h"
#include "core/db_manager.h"

#include <QRandomGenerator>

namespace demo_data {
namespace {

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
    out += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(
        static_cast<int>(sizeof(kAlphabet) - 1))]);
  }
  return out;
}

QVariant text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

QList<DemoAccount> new_accounts() {
  return {
      {QStringLiteral("admin"), QStringLiteral("관리자"), generate_password(), true},
      {QStringLiteral("op01"), QStringLiteral("김작업"), generate_password(), false},
  };
}

QList<DemoAccount> load(DbConnection& conn, const db_manager::TableSet& tables,
                        const QList<DemoAccount>& accounts) {
  QSqlQuery count = conn.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables.master));
  if (count.next() && count.value(0).toInt() > 0) {
    return {};
  }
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
    conn.exec(insert_user,
              {a.user_id, a.user_name, auth_manager::hash_password(a.password),
               a.is_admin ? QStringLiteral("DT,AIO,NPC") : QStringLiteral("DT, AIO"),
               a.is_admin ? QStringLiteral("Y") : QStringLiteral("N")});
    created.append(a);
  }
  tx.commit();
  return created;
}

}  // namespace demo_data
