/*
 * Converts reason codes, events and their records to and from JSON, and holds the small rules
 * around them: naming an event's kind, turning rule numbers into text and back, and checking
 * input. Reading JSON is lenient, as a missing or mistyped key falls back to a default and throws
 * nothing. The check functions are the strict side: they throw SpcError at the first field that
 * fails. They do not change what they check, so trimming for storage is up to the caller.
 */
#include "store/ooc_records.h"

#include "base/spc_error.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Null stands for an empty string on the wire; from_json() gets the empty string back, since
// toString() on a null value yields one.
QJsonValue text_or_null(const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); }

QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

}  // namespace

QJsonObject ReasonCode::to_json() const {
  return {{QStringLiteral("kind"), kind},
          {QStringLiteral("code"), code},
          {QStringLiteral("text"), text},
          {QStringLiteral("active"), active},
          {QStringLiteral("prd_grp_1"), text_or_null(prd_grp_1)}};
}

ReasonCode ReasonCode::from_json(const QJsonObject& o) {
  ReasonCode c;
  // The leading :: is needed because the member named text hides the free function inside this
  // struct.
  c.kind = ::text(o, "kind");
  c.code = ::text(o, "code");
  c.text = ::text(o, "text");
  // An object without the key, or with a value that is not a boolean, reads as active.
  c.active = o.value(QStringLiteral("active")).toBool(true);
  c.prd_grp_1 = ::text(o, "prd_grp_1");
  return c;
}

QJsonObject OocRecord::to_json() const {
  return {{QStringLiteral("cause_code"), cause_code},   {QStringLiteral("cause_text"), cause_text},
          {QStringLiteral("action_code"), action_code}, {QStringLiteral("action_text"), action_text},
          {QStringLiteral("comment"), comment},         {QStringLiteral("recorded_by"), recorded_by},
          {QStringLiteral("recorded_dt"), recorded_dt}};
}

OocRecord OocRecord::from_json(const QJsonObject& o) {
  // Filled by position, so this order must match the order in which OocRecord declares its fields;
  // a swap would still compile, as they are all strings.
  return {text(o, "cause_code"), text(o, "cause_text"), text(o, "action_code"), text(o, "action_text"),
          text(o, "comment"),    text(o, "recorded_by"), text(o, "recorded_dt")};
}

QJsonObject OocEvent::to_json() const {
  QJsonArray r;
  for (int n : rules) {
    r.append(n);
  }
  return {{QStringLiteral("event_id"), event_id},
          {QStringLiteral("group_id"), group_id},
          {QStringLiteral("char_id"), char_id},
          {QStringLiteral("kind"), kind},
          {QStringLiteral("rules"), r},
          {QStringLiteral("created_dt"), created_dt},
          {QStringLiteral("record"), record ? QJsonValue(record->to_json()) : QJsonValue(QJsonValue::Null)}};
}

OocEvent OocEvent::from_json(const QJsonObject& o) {
  OocEvent e;
  // Both ids are 64-bit, so they are read with toInteger() rather than toInt(), which would give 0
  // for an id beyond the int range.
  e.event_id = o.value(QStringLiteral("event_id")).toInteger();
  e.group_id = o.value(QStringLiteral("group_id")).toInteger();
  e.char_id = o.value(QStringLiteral("char_id")).toInt();
  e.kind = text(o, "kind");
  for (const QJsonValue& v : o.value(QStringLiteral("rules")).toArray()) {
    e.rules.append(v.toInt());
  }
  e.created_dt = text(o, "created_dt");
  // A null or missing record leaves the optional empty, which is what open() tests.
  if (o.value(QStringLiteral("record")).isObject()) {
    e.record = OocRecord::from_json(o.value(QStringLiteral("record")).toObject());
  }
  return e;
}

namespace ooc {

QString event_kind(bool out_of_spec, bool broke_rules) {
  if (out_of_spec && broke_rules) {
    return QStringLiteral("SPEC_RULE");
  }
  if (out_of_spec) {
    return QStringLiteral("SPEC");
  }
  return broke_rules ? QStringLiteral("RULE") : QString();
}

QString kind_text(const QString& kind) {
  if (kind == QLatin1String("SPEC")) {
    return QStringLiteral("규격 이탈");
  }
  if (kind == QLatin1String("RULE")) {
    return QStringLiteral("관리도 규칙 위반");
  }
  // SPEC_RULE ends here, and so does any kind not matched above, an empty one included.
  return QStringLiteral("규격 이탈 · 관리도 규칙 위반");
}

QString rules_text(const QList<int>& rules) {
  QStringList parts;
  for (int r : rules) {
    parts << QString::number(r);
  }
  return parts.join(QLatin1Char(','));
}

// Keeps each valid number once and sorts at the end: "5, 1,9,5,x" gives 1,5, as 9 is out of range,
// the second 5 is a duplicate and x is not a number.
QList<int> rules_from_text(const QString& text) {
  QList<int> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    if (ok && n >= 1 && n <= 8 && !out.contains(n)) {
      out.append(n);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void check_reason_code(const ReasonCode& c) {
  if (c.kind != QLatin1String(CAUSE) && c.kind != QLatin1String(ACTION)) {
    throw SpcError(QStringLiteral("코드 종류는 CAUSE 또는 ACTION이어야 합니다: '%1'").arg(c.kind));
  }
  // Lengths are measured after trimming, so a code of blanks only counts as 0 and fails a minimum
  // of 1. A minimum of 0 means the field is optional, and the message then names just the upper
  // limit.
  const auto within = [](const QString& value, const char* field, int min, int max) {
    const qsizetype n = value.trimmed().size();
    if (n < min || n > max) {
      throw SpcError(min > 0 ? QStringLiteral("'%1' 값은 %2자 이상 %3자 이하여야 합니다.").arg(QLatin1String(field)).arg(min).arg(max)
                             : QStringLiteral("'%1' 값은 %2자 이하여야 합니다.").arg(QLatin1String(field)).arg(max));
    }
  };
  within(c.code, "code", 1, 20);
  within(c.text, "text", 1, 100);
  within(c.prd_grp_1, "prd_grp_1", 0, 50);
}

void check_record_fields(const QString& cause_code, const QString& action_code, const QString& comment,
                         const QString& recorded_by) {
  if (cause_code.trimmed().isEmpty()) {
    throw SpcError(QStringLiteral("원인을 선택하세요."));
  }
  if (action_code.trimmed().isEmpty()) {
    throw SpcError(QStringLiteral("조치를 선택하세요."));
  }
  // Outer blanks do not count towards the limit, and an empty comment passes.
  if (comment.trimmed().size() > MAX_COMMENT) {
    throw SpcError(QStringLiteral("'comment' 값은 %1자 이하여야 합니다.").arg(MAX_COMMENT));
  }
  if (recorded_by.isEmpty()) {
    throw SpcError(QStringLiteral("기록하는 사용자가 없습니다. 다시 로그인하세요."));
  }
}

}  // namespace ooc
