// Out-of-control events and the lists of causes and actions on a database.
#include "store/sql_store.h"

#include "base/spc_error.h"
#include "store/field_widths.h"
#include "store/reason_code_csv.h"
#include "store/relay_actions.h"

#include <QSet>

namespace {

// Reads and writes out-of-control events, the cause and action records made for them, and the list
// of reason codes. Changes asked for by request id run as a function handed to once(), while the
// loaders take a connection and only select. An event is opened for a stored sample first and
// recorded afterwards. Records are only ever added here, so the one with the highest RECORD_ID
// speaks for its event, and an event without a record counts as open.
QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// The match is exact, so an empty kind or 'cause' in lower case throws as well.
void check_kind(const QString& kind) {
  if (kind != QLatin1String(ooc::CAUSE) && kind != QLatin1String(ooc::ACTION)) {
    throw SpcError(QStringLiteral("코드 종류는 CAUSE 또는 ACTION이어야 합니다: '%1'").arg(kind));
  }
}

// Whatever is not CAUSE is named as an action, so callers must pass one of the two known kinds.
QString kind_name(const QString& kind) {
  return kind == QLatin1String(ooc::CAUSE) ? QStringLiteral("원인") : QStringLiteral("조치");
}

// The events of `where` (on e), each with its newest record and the texts
// of its codes, by GROUP_ID.
QList<OocEvent> read_events(DbConnection& conn, const db_manager::TableSet& t, const QString& where,
                            const QVariantList& params) {
  const SqlDialect& d = conn.dialect();
  // The left joins keep an event that has no record, and the MAX(RECORD_ID) subquery lets in one
  // record per event: with records 4 and 9, only 9 is joined. `where` becomes part of the SQL
  // text, so it may hold only fixed text and ? marks; values belong in params, in the order of
  // those marks.
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT e.EVENT_ID, e.GROUP_ID, e.CHAR_ID, e.EVENT_KIND, e.RULES, %1, "
                     "r.CAUSE_CODE, c.CODE_TEXT, r.ACTION_CODE, a.CODE_TEXT, r.COMMENTS, r.RECORDED_BY, %2 "
                     "FROM %3 e LEFT JOIN %4 r ON r.RECORD_ID = "
                     "(SELECT MAX(x.RECORD_ID) FROM %4 x WHERE x.EVENT_ID = e.EVENT_ID) "
                     "LEFT JOIN %5 c ON c.KIND = 'CAUSE' AND c.CODE = r.CAUSE_CODE "
                     "LEFT JOIN %5 a ON a.KIND = 'ACTION' AND a.CODE = r.ACTION_CODE "
                     "WHERE %6 ORDER BY e.GROUP_ID")
          .arg(d.datetime_text(QStringLiteral("e.CREATED_DT")), d.datetime_text(QStringLiteral("r.RECORDED_DT")),
               t.ooc_event, t.ooc_record, t.reason_code, where),
      params);
  QList<OocEvent> out;
  while (q.next()) {
    OocEvent e;
    e.event_id = q.value(0).toLongLong();
    e.group_id = q.value(1).toLongLong();
    e.char_id = q.value(2).toInt();
    e.kind = q.value(3).toString();
    e.rules = ooc::rules_from_text(text_or_empty(q.value(4)));
    e.created_dt = text_or_empty(q.value(5));
    // A null CAUSE_CODE means no record was joined, and e.record then stays unset. A recorded code
    // that has since left the list still comes through, with an empty text.
    if (!q.value(6).isNull()) {
      e.record = OocRecord{q.value(6).toString(),          text_or_empty(q.value(7)),  q.value(8).toString(),
                           text_or_empty(q.value(9)),      text_or_empty(q.value(10)), q.value(11).toString(),
                           text_or_empty(q.value(12))};
    }
    out.append(e);
  }
  return out;
}

// Throws unless code is an active entry of kind offered to prd_grp_1.
void check_offered(DbConnection& conn, const db_manager::TableSet& t, const QString& kind, const QString& code,
                   const QString& prd_grp_1) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT IS_ACTIVE, PRD_GRP_1 FROM %1 WHERE KIND = ? AND CODE = ?")
                              .arg(t.reason_code),
                          {kind, code});
  if (!q.next()) {
    throw SpcError(QStringLiteral("%1 코드가 목록에 없습니다: '%2'").arg(kind_name(kind), code));
  }
  // A null or blank PRD_GRP_1 offers the code to every product group. Otherwise the trimmed names
  // must be equal: 'A ' on the code fits product group 'A', but not an empty one.
  const QString group = text_or_empty(q.value(1)).trimmed();
  if (q.value(0).toString() != QLatin1String("Y") || (!group.isEmpty() && group != prd_grp_1.trimmed())) {
    throw SpcError(QStringLiteral("%1 코드 '%2'은(는) 이 제품군에서 쓸 수 없습니다.").arg(kind_name(kind), code));
  }
}

}  // namespace

QList<ReasonCode> SqlStore::load_reason_codes(const QString& kind, const QString& prd_grp_1) {
  check_kind(kind);
  DbConnection conn = connection();
  QString where = QStringLiteral("KIND = ?");
  QVariantList params{kind};
  // Without a product group the whole list of the kind is returned, inactive codes included. With
  // one, only active codes offered to that group or to all groups remain.
  if (!prd_grp_1.trimmed().isEmpty()) {
    where += QStringLiteral(" AND IS_ACTIVE = 'Y' AND (PRD_GRP_1 IS NULL OR PRD_GRP_1 = '' OR PRD_GRP_1 = ?)");
    // Must follow kind in params, because the added condition puts its ? after the one for KIND.
    params.append(prd_grp_1.trimmed());
  }
  QSqlQuery q = conn.exec(QStringLiteral("SELECT KIND, CODE, CODE_TEXT, IS_ACTIVE, PRD_GRP_1 FROM %1 WHERE %2 "
                                         "ORDER BY CODE")
                              .arg(tables_.reason_code, where),
                          params);
  QList<ReasonCode> out;
  while (q.next()) {
    out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                q.value(3).toString() == QLatin1String("Y"), text_or_empty(q.value(4)).trimmed()});
  }
  return out;
}

void SqlStore::save_reason_code(const ReasonCode& c, const QString& request_id) {
  // Runs before once(), so an entry that fails the check never reaches the database under this
  // request id.
  ooc::check_reason_code(c);
  once(request_id, QLatin1String(relay_actions::SAVE_REASON_CODE), [&](DbConnection& conn) {
    reason_code_csv::upsert(conn, tables_, c);
    return QJsonValue(QJsonValue::Null);
  });
}

qint64 SqlStore::open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                            const QString& request_id) {
  if (kind != QLatin1String("SPEC") && kind != QLatin1String("RULE") && kind != QLatin1String("SPEC_RULE")) {
    throw SpcError(QStringLiteral("이벤트 종류는 SPEC, RULE 또는 SPEC_RULE이어야 합니다: '%1'").arg(kind));
  }
  const QJsonValue id = once(request_id, QLatin1String(relay_actions::OPEN_OOC_EVENT), [&](DbConnection& conn) {
    // The event needs a stored measurement of this very characteristic in the group; a group
    // measured only for another CHAR_ID is refused.
    QSqlQuery sample = conn.exec(QStringLiteral("SELECT CHAR_ID FROM %1 WHERE GROUP_ID = ? AND CHAR_ID = ?")
                                     .arg(tables_.raw),
                                 {group_id, char_id});
    if (!sample.next()) {
      throw SpcError(QStringLiteral("저장된 측정값이 없습니다: GROUP_ID %1").arg(group_id));
    }
    return QJsonValue(event_for(conn, tables_, group_id, char_id, kind, rules));
  });
  return id.toInteger();
}

// Keeps one event per GROUP_ID and returns its id whether it was found or inserted. A found event
// is not updated: if group 7 was opened as SPEC, a later call with RULE gets the same id and the
// row stays SPEC.
qint64 SqlStore::event_for(DbConnection& conn, const db_manager::TableSet& t, qint64 group_id, int char_id,
                           const QString& kind, const QList<int>& rules, bool new_sample) {
  const auto existing = [&]() -> std::optional<qint64> {
    QSqlQuery q = conn.exec(QStringLiteral("SELECT EVENT_ID FROM %1 WHERE GROUP_ID = ?").arg(t.ooc_event), {group_id});
    return q.next() ? std::optional<qint64>(q.value(0).toLongLong()) : std::nullopt;
  };
  // A sample stored in this transaction has no event yet: no need to look.
  if (!new_sample) {
    if (const auto found = existing()) {
      return *found;
    }
  }
  const SqlDialect& d = conn.dialect();
  try {
    QSqlQuery q = conn.exec(
        d.insert_returning_identity(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, EVENT_KIND, RULES, "
                                                   "CREATED_DT) VALUES (?, ?, ?, ?, %2)")
                                        .arg(t.ooc_event, d.now()),
                                    QStringLiteral("EVENT_ID")),
        {group_id, char_id, kind, ooc::rules_text(rules)});
    return d.read_identity(q);
  } catch (const DbError& e) {
    // Another station opened it at the same moment: theirs stands.
    if (e.is_integrity_violation()) {
      // Looks again because the violation may have another cause than a second event for the
      // group. If no event is found, the original error goes on to the caller.
      if (const auto found = existing()) {
        return *found;
      }
    }
    throw;
  }
}

void SqlStore::record_event(qint64 event_id, const QString& cause_code, const QString& action_code,
                            const QString& comment, const QString& request_id) {
  ooc::check_record_fields(cause_code, action_code, comment, actor());
  once(request_id, QLatin1String(relay_actions::RECORD_OOC_EVENT), [&](DbConnection& conn) {
    // The left join tells two cases apart: no row means the event does not exist, while a missing
    // group row gives an empty product group, for which only codes offered to all groups pass.
    QSqlQuery e = conn.exec(QStringLiteral("SELECT g.PRD_GRP_1 FROM %1 e LEFT JOIN %2 g ON g.GROUP_ID = e.GROUP_ID "
                                           "WHERE e.EVENT_ID = ?")
                                .arg(tables_.ooc_event, tables_.group),
                            {event_id});
    if (!e.next()) {
      throw SpcError(QStringLiteral("이벤트가 없습니다: %1").arg(event_id));
    }
    const QString group = text_or_empty(e.value(0));
    // Both codes are checked before the insert, so a refused action leaves no record with only a
    // cause. They are trimmed here just as they are when stored.
    check_offered(conn, tables_, QLatin1String(ooc::CAUSE), cause_code.trimmed(), group);
    check_offered(conn, tables_, QLatin1String(ooc::ACTION), action_code.trimmed(), group);
    // A blank comment is stored as NULL, which read_events turns back into an empty text.
    const QString trimmed = comment.trimmed();
    // Recording an event again adds a row instead of changing the earlier one; read_events then
    // shows the new row.
    conn.exec(QStringLiteral("INSERT INTO %1 (EVENT_ID, CAUSE_CODE, ACTION_CODE, COMMENTS, RECORDED_BY, RECORDED_DT) "
                             "VALUES (?, ?, ?, ?, ?, %2)")
                  .arg(tables_.ooc_record, conn.dialect().now()),
              {event_id, cause_code.trimmed(), action_code.trimmed(),
               trimmed.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(trimmed), actor()});
    return QJsonValue(QJsonValue::Null);
  });
}

// An event whose sample was replaced by a re-measure stays in the table
// (the trail keeps the sample too) but is never asked about again.
QList<OocEvent> SqlStore::load_open_events(int char_id) {
  DbConnection conn = connection();
  // The table names are filled in here, before read_events places the condition in its own query.
  // One row in the record table is enough to take an event off this list.
  return read_events(conn, tables_,
                     QStringLiteral("e.CHAR_ID = ? AND NOT EXISTS (SELECT 1 FROM %1 o WHERE o.EVENT_ID = e.EVENT_ID) "
                                    "AND EXISTS (SELECT 1 FROM %2 s WHERE s.GROUP_ID = e.GROUP_ID)")
                         .arg(tables_.ooc_record, tables_.raw),
                     {char_id});
}

// Unlike load_open_events, this also returns recorded events and those whose sample is gone. The
// bound is inclusive: from 100, groups 100 and 105 are returned but 99 is not.
QList<OocEvent> SqlStore::load_events(int char_id, qint64 from_group_id) {
  DbConnection conn = connection();
  return read_events(conn, tables_, QStringLiteral("e.CHAR_ID = ? AND e.GROUP_ID >= ?"), {char_id, from_group_id});
}
