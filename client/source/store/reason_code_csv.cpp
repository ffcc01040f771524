/*
 * Carries reason codes between CSV bytes, ReasonCode entries and the database table. parse()
 * checks a whole file before any entry is returned, so a list handed on to import() is complete;
 * import() then puts it through upsert() in one transaction. write() goes the other way and starts
 * from the same kHeader that parse() demands, so a change of columns has to be made in both.
 */
#include "store/reason_code_csv.h"

#include "base/csv_field.h"
#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QSet>
#include <QStringList>

namespace reason_code_csv {
namespace {

using csv::Row;
using csv::records;

const QStringList kHeader{QStringLiteral("code"), QStringLiteral("text"), QStringLiteral("active"),
                          QStringLiteral("prd_grp_1")};

}  // namespace

QList<ReasonCode> parse(const QByteArray& file, const QString& kind) {
  const QList<Row> rows = records(csv::utf8_text(file));
  // The names must match exactly, in order and in case. An empty file stops here too, before
  // first() would be called on an empty list.
  if (rows.isEmpty() || rows.first().fields != kHeader) {
    throw SpcError(QStringLiteral("1행: 머리글은 %1 이어야 합니다.").arg(kHeader.join(QLatin1Char(','))));
  }
  QList<ReasonCode> out;
  QSet<QString> seen;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    const Row& r = rows.at(i);
    const auto bad = [&r](const QString& why) { return SpcError(QStringLiteral("%1행: %2").arg(r.line).arg(why)); };
    if (r.fields.size() != kHeader.size()) {
      throw bad(QStringLiteral("항목이 %1개여야 합니다 (%2개).").arg(kHeader.size()).arg(r.fields.size()));
    }
    ReasonCode c;
    c.kind = kind;
    c.code = csv::unprefixed(r.fields.at(0)).trimmed();
    c.text = csv::unprefixed(r.fields.at(1)).trimmed();
    const QString active = r.fields.at(2).trimmed().toUpper();
    if (!active.isEmpty() && active != QLatin1String("Y") && active != QLatin1String("N")) {
      throw bad(QStringLiteral("active 값은 Y 또는 N이어야 합니다: '%1'").arg(r.fields.at(2)));
    }
    // An empty field passes the check above and counts as active; "n" was raised to N and switches
    // the entry off.
    c.active = active != QLatin1String("N");
    c.prd_grp_1 = csv::unprefixed(r.fields.at(3)).trimmed();
    try {
      ooc::check_reason_code(c);
    } catch (const SpcError& e) {
      // The check knows nothing of the file, so its message is thrown again with the row's line in
      // front.
      throw bad(e.message());
    }
    // Codes are compared trimmed and with case: "C01 " repeats "C01", "c01" does not.
    if (seen.contains(c.code)) {
      throw bad(QStringLiteral("코드가 두 번 나옵니다: '%1'").arg(c.code));
    }
    seen.insert(c.code);
    out << c;
  }
  return out;
}

QByteArray write(const QList<ReasonCode>& codes) {
  QString out = kHeader.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  for (const ReasonCode& c : codes) {
    out += QStringList{csv::text(c.code), csv::text(c.text), c.active ? QStringLiteral("Y") : QStringLiteral("N"),
                       csv::text(c.prd_grp_1)}
               .join(QLatin1Char(',')) +
           QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

bool upsert(DbConnection& conn, const db_manager::TableSet& tables, const ReasonCode& c) {
  // A blank group is bound as a typed null, so the column holds NULL and not an empty string.
  const QVariant group = c.prd_grp_1.trimmed().isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                          : QVariant(c.prd_grp_1.trimmed());
  const QString active = c.active ? QStringLiteral("Y") : QStringLiteral("N");
  QSqlQuery q = conn.exec(
      QStringLiteral("UPDATE %1 SET CODE_TEXT = ?, IS_ACTIVE = ?, PRD_GRP_1 = ? WHERE KIND = ? AND CODE = ?")
          .arg(tables.reason_code),
      {c.text.trimmed(), active, group, c.kind, c.code.trimmed()});
  // The insert below runs only when the update reports no changed row.
  if (q.numRowsAffected() > 0) {
    return false;
  }
  conn.exec(QStringLiteral("INSERT INTO %1 (KIND, CODE, CODE_TEXT, IS_ACTIVE, PRD_GRP_1) VALUES (?, ?, ?, ?, ?)")
                .arg(tables.reason_code),
            {c.kind, c.code.trimmed(), c.text.trimmed(), active, group});
  return true;
}

std::pair<int, int> import(DbConnection& conn, const db_manager::TableSet& tables, const QList<ReasonCode>& codes) {
  int added = 0;
  Transaction tx(conn);
  for (const ReasonCode& c : codes) {
    added += upsert(conn, tables, c) ? 1 : 0;
  }
  // Reached only when no upsert() has thrown. With five entries of which two were new, the result
  // is {2, 3}.
  tx.commit();
  return {added, static_cast<int>(codes.size()) - added};
}

}  // namespace reason_code_csv
