/*
 * Moves characteristic master rows between the database, CSV files and memory, and applies edited
 * rows with a trace for each changed field. A CSV import goes through parse_csv, which converts
 * and checks each row, and then apply, which compares the rows with the stored ones and writes the
 * differences. The measuring interval lives in a table of its own but travels as an optional
 * thirteenth column after COLUMNS. Comparison, export and traces all work on the text form of a
 * row, addressed by column position.
 */
#include "store/char_master.h"

#include "base/csv_field.h"
#include "base/spc_error.h"
#include "store/audit_trail.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/records.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>

namespace char_master {

// The order is a contract: row_of, load_rows, master_values, MasterRow::texts, write_csv and apply
// address these columns by position, 0 to 11, with the interval at 12. Moving or adding a column
// means changing all of them together.
const QStringList COLUMNS{QStringLiteral("CHAR_ID"),    QStringLiteral("PRD_GRP_1"),
                          QStringLiteral("CHAR_TYPE"),  QStringLiteral("CHAR_NAME"),
                          QStringLiteral("SAMPLE_SIZE"), QStringLiteral("COLLECT_TYPE"),
                          QStringLiteral("USL"),        QStringLiteral("LSL"),
                          QStringLiteral("TARGET_VAL"), QStringLiteral("UNIT"),
                          QStringLiteral("USE_WEIGHT_REFERENCE"), QStringLiteral("IS_ACTIVE")};

namespace {

QString text_of(const QVariant& v) { return v.isNull() ? QString() : v.toString().trimmed(); }

QString number_text(const std::optional<double>& v) { return v ? QString::number(*v, 'g', 15) : QString(); }

QString int_text(const std::optional<int>& v) { return v ? QString::number(*v) : QString(); }

std::optional<int> optional_int(const QVariant& v) {
  return v.isNull() ? std::nullopt : std::optional<int>(v.toInt());
}

// The widths of the master's text columns (db/*/schema.sql).
struct TextWidth {
  const char* column;
  int max;
};
constexpr TextWidth kWidths[] = {{"PRD_GRP_1", 50}, {"CHAR_NAME", 200}, {"COLLECT_TYPE", 20}, {"UNIT", 20}};

bool is_flag(const QString& v) { return v == QLatin1String("Y") || v == QLatin1String("N"); }

// The caller must have checked the field count, since at() does not tolerate a missing position.
// The columns passed through csv::unprefixed are the same four that write_csv passes through
// csv::text.
MasterRow row_of(const QStringList& f, bool with_interval) {
  MasterRow r;
  const std::optional<int> id = int_cell(f.at(0), COLUMNS.at(0));
  if (!id) {
    throw SpcError(QStringLiteral("CHAR_ID가 비어 있습니다."));
  }
  r.char_id = *id;
  r.prd_grp_1 = csv::unprefixed(f.at(1)).trimmed();
  r.char_type = f.at(2).trimmed();
  r.char_name = csv::unprefixed(f.at(3)).trimmed();
  r.sample_size = int_cell(f.at(4), COLUMNS.at(4));
  r.collect_type = csv::unprefixed(f.at(5)).trimmed();
  r.usl = number_cell(f.at(6), COLUMNS.at(6));
  r.lsl = number_cell(f.at(7), COLUMNS.at(7));
  r.target = number_cell(f.at(8), COLUMNS.at(8));
  r.unit = csv::unprefixed(f.at(9)).trimmed();
  r.use_weight_ref = f.at(10).trimmed();
  r.is_active = f.at(11).trimmed();
  if (with_interval) {
    r.interval_min = int_cell(f.at(12), INTERVAL_COLUMN);
  }
  return r;
}

QVariant text_or_null(const QString& v) { return v.isEmpty() ? null_text() : QVariant(v); }

QVariant int_or_null(const std::optional<int>& v) {
  return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Int));
}

QVariantList master_values(const MasterRow& r) {
  // The values follow COLUMNS from position 1 on. CHAR_ID is left out because INSERT needs it
  // first and UPDATE needs it last, for the WHERE clause.
  return {r.prd_grp_1,        r.char_type,        r.char_name,        int_or_null(r.sample_size),
          text_or_null(r.collect_type), number_or_null(r.usl), number_or_null(r.lsl), number_or_null(r.target),
          text_or_null(r.unit), text_or_null(r.use_weight_ref), r.is_active};
}

void store_interval(DbConnection& conn, const db_manager::TableSet& t, int char_id, const std::optional<int>& v) {
  // Delete and insert together work as an upsert that needs no dialect-specific SQL. An unset
  // interval is stored as the absence of a row, which load_rows reads back as unset.
  conn.exec(QStringLiteral("DELETE FROM %1 WHERE CHAR_ID = ?").arg(t.char_interval), {char_id});
  if (v) {
    conn.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, INTERVAL_MIN) VALUES (?, ?)").arg(t.char_interval),
              {char_id, *v});
  }
}

}  // namespace

std::optional<double> number_cell(const QString& cell, const QString& column) {
  const QString t = cell.trimmed();
  if (t.isEmpty()) {
    return std::nullopt;
  }
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) {
    throw SpcError(QStringLiteral("%1 값이 숫자가 아닙니다: '%2'").arg(column, t));
  }
  return v;
}

std::optional<int> int_cell(const QString& cell, const QString& column) {
  const QString t = cell.trimmed();
  if (t.isEmpty()) {
    return std::nullopt;
  }
  bool ok = false;
  // toInt also fails on "3.0" and on numbers outside the int range, so neither is rounded or cut
  // off.
  const int v = t.toInt(&ok);
  if (!ok) {
    throw SpcError(QStringLiteral("%1 값이 정수가 아닙니다: '%2'").arg(column, t));
  }
  return v;
}

QStringList MasterRow::texts() const {
  // These thirteen texts are the form in which apply compares rows, so equal values must give
  // equal text. A cell "10.50" and a stored 10.5 both become "10.5" and count as unchanged; an
  // unset value is an empty text.
  return {QString::number(char_id), prd_grp_1, char_type,           char_name,
          int_text(sample_size),    collect_type, number_text(usl), number_text(lsl),
          number_text(target),      unit,      use_weight_ref,      is_active,
          int_text(interval_min)};
}

namespace {

// The rows of the master, all or the one of char_id.
QList<MasterRow> load_rows(DbConnection& conn, const db_manager::TableSet& t, std::optional<int> char_id) {
  const QString where = char_id ? QStringLiteral(" WHERE CHAR_ID = ?") : QString();
  const QVariantList params = char_id ? QVariantList{*char_id} : QVariantList{};
  QHash<int, int> intervals;
  // A missing interval table leaves the map empty, so the rows load with unset intervals. The same
  // filter and parameters serve both queries.
  try {
    QSqlQuery iq = conn.exec(QStringLiteral("SELECT CHAR_ID, INTERVAL_MIN FROM %1%2").arg(t.char_interval, where), params);
    while (iq.next()) {
      intervals.insert(iq.value(0).toInt(), iq.value(1).toInt());
    }
  } catch (const DbError& e) {
    if (!e.is_missing_table()) {
      throw;
    }
  }
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT %1 FROM %2%3 ORDER BY CHAR_ID").arg(COLUMNS.join(QStringLiteral(", ")), t.master, where),
      params);
  QList<MasterRow> out;
  while (q.next()) {
    MasterRow r;
    r.char_id = q.value(0).toInt();
    r.prd_grp_1 = text_of(q.value(1));
    r.char_type = text_of(q.value(2));
    r.char_name = text_of(q.value(3));
    r.sample_size = optional_int(q.value(4));
    r.collect_type = text_of(q.value(5));
    r.usl = optional_number(q.value(6));
    r.lsl = optional_number(q.value(7));
    r.target = optional_number(q.value(8));
    r.unit = text_of(q.value(9));
    r.use_weight_ref = text_of(q.value(10));
    r.is_active = text_of(q.value(11));
    if (intervals.contains(r.char_id)) {
      r.interval_min = intervals.value(r.char_id);
    }
    out.append(r);
  }
  return out;
}

}  // namespace

QList<MasterRow> load_all(DbConnection& conn, const db_manager::TableSet& t) { return load_rows(conn, t, std::nullopt); }

std::optional<MasterRow> load_one(DbConnection& conn, const db_manager::TableSet& t, int char_id) {
  const QList<MasterRow> rows = load_rows(conn, t, char_id);
  return rows.isEmpty() ? std::nullopt : std::optional<MasterRow>(rows.first());
}

QByteArray write_csv(const QList<MasterRow>& rows) {
  // The header carries the interval column even when no row has an interval, so parse_csv
  // recognises an exported file as the thirteen-column form.
  QString out = (COLUMNS + QStringList{INTERVAL_COLUMN}).join(QLatin1Char(',')) + QStringLiteral("\r\n");
  for (const MasterRow& r : rows) {
    QStringList cells = r.texts();
    for (int i : {1, 3, 5, 9}) {  // the texts a spreadsheet could take for a formula
      cells[i] = csv::text(cells[i]);
    }
    // Together with the list above this covers positions 0 to 12 once each; a new column has to be
    // added to one of the two.
    for (int i : {0, 2, 4, 6, 7, 8, 10, 11, 12}) {
      cells[i] = csv::field(cells[i]);
    }
    out += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

// Throws at the first broken rule, so the order of the tests decides which message the operator
// sees. Unset numbers pass, and a USL equal to the LSL is accepted.
void check(const MasterRow& r) {
  if (r.char_type != QLatin1String("PROCESS") && r.char_type != QLatin1String("QUALITY")) {
    throw SpcError(QStringLiteral("CHAR_TYPE은 PROCESS 또는 QUALITY여야 합니다: '%1'").arg(r.char_type));
  }
  if (r.sample_size && (*r.sample_size < 1 || *r.sample_size > 10)) {
    throw SpcError(QStringLiteral("SAMPLE_SIZE는 1에서 10 사이여야 합니다: %1").arg(*r.sample_size));
  }
  if (r.usl && r.lsl && *r.usl < *r.lsl) {
    throw SpcError(QStringLiteral("USL(%1)이 LSL(%2)보다 작습니다.").arg(number_text(r.usl), number_text(r.lsl)));
  }
  if (r.char_name.isEmpty()) {
    throw SpcError(QStringLiteral("CHAR_NAME이 비어 있습니다."));
  }
  if (r.prd_grp_1.isEmpty()) {
    throw SpcError(QStringLiteral("PRD_GRP_1이 비어 있습니다."));
  }
  const QStringList texts = r.texts();
  for (const TextWidth& w : kWidths) {
    // The value is found through the column name, so the width table may stand in its own order.
    // The limit itself is allowed: a CHAR_NAME of 200 passes and one of 201 is refused.
    const QString& v = texts.at(COLUMNS.indexOf(QLatin1String(w.column)));
    if (v.size() > w.max) {
      throw SpcError(QStringLiteral("%1은(는) %2자를 넘을 수 없습니다 (입력 %3자).").arg(QLatin1String(w.column)).arg(w.max).arg(v.size()));
    }
  }
  // This flag may stay empty and is then stored as NULL, whereas IS_ACTIVE below must be Y or N.
  if (!r.use_weight_ref.isEmpty() && !is_flag(r.use_weight_ref)) {
    throw SpcError(QStringLiteral("USE_WEIGHT_REFERENCE는 Y 또는 N이어야 합니다: '%1'").arg(r.use_weight_ref));
  }
  if (!is_flag(r.is_active)) {
    throw SpcError(QStringLiteral("IS_ACTIVE는 Y 또는 N이어야 합니다: '%1'").arg(r.is_active));
  }
  if (r.interval_min && *r.interval_min < 1) {
    throw SpcError(QStringLiteral("INTERVAL_MIN은 1 이상이어야 합니다: %1").arg(*r.interval_min));
  }
}

Parsed parse_csv(const QByteArray& file) {
  const QList<csv::Row> records = csv::records(csv::utf8_text(file));
  const QStringList with_interval = COLUMNS + QStringList{INTERVAL_COLUMN};
  Parsed p;
  // The header must match exactly, in names and order, because the cells are read by position
  // afterwards. The thirteen-column form is tried first; a file without any record falls through
  // to the refusal.
  if (!records.isEmpty() && records.first().fields == with_interval) {
    p.has_interval = true;
  } else if (records.isEmpty() || records.first().fields != COLUMNS) {
    throw SpcError(QStringLiteral("1행: 머리글은 %1 이어야 합니다 (끝에 %2 열을 더할 수 있습니다).")
                       .arg(COLUMNS.join(QLatin1Char(',')), INTERVAL_COLUMN));
  }
  const int width = static_cast<int>(records.first().fields.size());
  QSet<int> seen;
  for (qsizetype i = 1; i < records.size(); ++i) {
    const csv::Row& rec = records.at(i);
    try {
      // The width comes from the header, and testing it first is what allows row_of to read the
      // positions.
      if (rec.fields.size() != width) {
        throw SpcError(QStringLiteral("항목이 %1개여야 합니다 (%2개).").arg(width).arg(rec.fields.size()));
      }
      const MasterRow r = row_of(rec.fields, p.has_interval);
      check(r);
      if (seen.contains(r.char_id)) {
        throw SpcError(QStringLiteral("CHAR_ID %1이(가) 두 번 나옵니다.").arg(r.char_id));
      }
      seen.insert(r.char_id);
      p.rows.append(r);
    } catch (const SpcError& e) {
      // Errors from the conversion, the check and the duplicate test all pass here to gain the
      // record's line number. The first bad row ends the import, so the caller never gets a
      // partial list.
      throw SpcError(QStringLiteral("%1행: %2").arg(rec.line).arg(e.message()));
    }
  }
  return p;
}

ChangeCount apply(DbConnection& conn, const db_manager::TableSet& t, const QList<MasterRow>& rows,
                  bool with_interval, const QString& by_in, const QString& reason_in) {
  const QString by = by_in.trimmed();
  const QString reason = reason_in.trimmed();
  if (by.isEmpty() || reason.isEmpty()) {
    throw SpcError(QStringLiteral("변경한 사용자와 사유를 입력하세요."));
  }
  // The stored rows are read once and not refreshed in the loop, so a CHAR_ID may appear only once
  // in rows, as parse_csv ensures. The rows are expected to have passed check, which is not
  // repeated here. Stored characteristics that are absent from rows are left untouched.
  QHash<int, MasterRow> stored;
  for (const MasterRow& r : load_all(conn, t)) {
    stored.insert(r.char_id, r);
  }
  const QStringList names = COLUMNS + QStringList{INTERVAL_COLUMN};
  // Without the interval column, position 12 is never compared, so stored intervals survive a
  // twelve-column import instead of being taken as emptied.
  const int compared = with_interval ? static_cast<int>(names.size()) : static_cast<int>(COLUMNS.size());
  ChangeCount n;
  for (const MasterRow& r : rows) {
    const bool exists = stored.contains(r.char_id);
    const QStringList after = r.texts();
    // A new characteristic is compared with empty texts, so its changed list holds exactly the
    // fields that have a value, and each of them gets a trace.
    const QStringList before = exists ? stored.value(r.char_id).texts() : QStringList(after.size(), QString());
    QList<int> changed;
    for (int i = 1; i < compared; ++i) {
      if (before.at(i) != after.at(i)) {
        changed.append(i);
      }
    }
    if (exists && changed.isEmpty()) {
      ++n.unchanged;
      continue;
    }
    // Positions below 12 belong to the master table. If only INTERVAL_MIN goes from 30 to 60,
    // changed is {12}: the master UPDATE is skipped, the interval row is replaced, one trace is
    // written and the row still counts as updated.
    const bool master_changed = !exists || std::any_of(changed.begin(), changed.end(), [](int i) { return i < 12; });
    if (!exists) {
      conn.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(t.master, COLUMNS.join(QStringLiteral(", "))),
                QVariantList{r.char_id} + master_values(r));
      ++n.added;
    } else {
      if (master_changed) {
        QStringList sets;
        // All eleven columns after CHAR_ID are set, not only the changed ones, so the statement
        // always matches the list from master_values.
        for (qsizetype i = 1; i < COLUMNS.size(); ++i) {
          sets << COLUMNS.at(i) + QStringLiteral(" = ?");
        }
        conn.exec(QStringLiteral("UPDATE %1 SET %2 WHERE CHAR_ID = ?").arg(t.master, sets.join(QStringLiteral(", "))),
                  master_values(r) + QVariantList{r.char_id});
      }
      ++n.updated;
    }
    if (with_interval && changed.contains(12)) {
      store_interval(conn, t, r.char_id, r.interval_min);
    }
    const QString action = exists ? audit_trail::ACTION_CHAR_UPDATE : audit_trail::ACTION_CHAR_ADD;
    for (int i : changed) {
      // The traces use the same connection as the writes, and no transaction is opened here; the
      // caller's transaction is what makes the whole list of rows take effect or roll back
      // together.
      audit_trail::record_char_change(conn, t, by, r.char_id, action, names.at(i), before.at(i), after.at(i), reason);
      ++n.traces;
    }
  }
  return n;
}

}  // namespace char_master
