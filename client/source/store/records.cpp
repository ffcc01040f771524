/*
 * Converts the store's records to JSON objects and back, each pair of methods using the same keys.
 * Writing turns a number that is not there into null. Reading throws nothing itself: most fields
 * go through optional_number(), text() or truthy(), which accept several JSON types and give an
 * empty value or false for the rest. A key renamed on one side only is therefore read as missing,
 * without an error, so both sides must change together.
 */
#include "store/records.h"

#include <QJsonArray>

// Null keeps "no value" apart from a real 0; optional_number() reads it back as empty.
QJsonValue json_number(const std::optional<double>& v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Takes a number or its text, so 1.5 and " 1.5 " both give 1.5; an empty or unreadable text, a
// boolean, null or a missing key gives no value.
std::optional<double> optional_number(const QJsonValue& v) {
  if (v.isDouble()) {
    return v.toDouble();
  }
  if (v.isString()) {
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (ok) {
      return d;
    }
  }
  return std::nullopt;
}

std::optional<double> optional_number(const QVariant& v) {
  // Tested before the conversion, because a null of a numeric type can convert to 0 and would then
  // pass for a real value.
  if (!v.isValid() || v.isNull()) {
    return std::nullopt;
  }
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? std::optional<double>(d) : std::nullopt;
}

namespace {

// A non-empty string counts as true whatever it says, "N" and "0" included; an empty string, array
// or object, 0, null and a missing key count as false.
bool truthy(const QJsonValue& v) {
  if (v.isBool()) {
    return v.toBool();
  }
  if (v.isDouble()) {
    return v.toDouble() != 0.0;
  }
  if (v.isString()) {
    return !v.toString().isEmpty();
  }
  if (v.isArray()) {
    return !v.toArray().isEmpty();
  }
  if (v.isObject()) {
    return !v.toObject().isEmpty();
  }
  return false;
}

QString text(const QJsonValue& v) {
  if (v.isString()) {
    return v.toString();
  }
  // 17 significant digits are enough to get the same double back; a whole number such as 12 still
  // comes out as "12".
  if (v.isDouble()) {
    return QString::number(v.toDouble(), 'g', 17);
  }
  return {};
}

}  // namespace

QString char_type_text(const QString& code) {
  if (code == QLatin1String("PROCESS")) {
    return QStringLiteral("공정특성");
  }
  if (code == QLatin1String("QUALITY")) {
    return QStringLiteral("품질특성");
  }
  // A code without a label is shown as it is.
  return code;
}

QJsonObject CharRecord::to_json() const {
  return {{QStringLiteral("char_id"), char_id},
          {QStringLiteral("char_type"), char_type},
          {QStringLiteral("char_name"), char_name},
          {QStringLiteral("sample_size"), sample_size},
          {QStringLiteral("collect_type"), collect_type},
          {QStringLiteral("usl"), json_number(usl)},
          {QStringLiteral("lsl"), json_number(lsl)},
          {QStringLiteral("target"), json_number(target)},
          {QStringLiteral("unit"), unit},
          {QStringLiteral("use_weight_ref"), use_weight_ref}};
}

CharRecord CharRecord::from_json(const QJsonObject& o) {
  CharRecord c;
  // Going through QVariant accepts "12" as well as 12, where QJsonValue::toInt() would give 0 for
  // the string. A missing key gives 0.
  c.char_id = o.value(QStringLiteral("char_id")).toVariant().toInt();
  c.char_type = text(o.value(QStringLiteral("char_type")));
  c.char_name = text(o.value(QStringLiteral("char_name")));
  const int n = o.value(QStringLiteral("sample_size")).toVariant().toInt();
  // A size that is missing, unreadable, zero or negative becomes 1, so the record never carries a
  // size below one.
  c.sample_size = n > 0 ? n : 1;
  const QString ct = text(o.value(QStringLiteral("collect_type")));
  c.collect_type = ct.isEmpty() ? QStringLiteral("MANUAL") : ct;
  c.usl = optional_number(o.value(QStringLiteral("usl")));
  c.lsl = optional_number(o.value(QStringLiteral("lsl")));
  c.target = optional_number(o.value(QStringLiteral("target")));
  c.unit = text(o.value(QStringLiteral("unit")));
  c.use_weight_ref = truthy(o.value(QStringLiteral("use_weight_ref")));
  return c;
}

QJsonObject TodayRecord::to_json() const {
  QJsonArray v;
  for (const auto& x : vals) {
    v.append(json_number(x));
  }
  QJsonObject o{{QStringLiteral("lot_no"), lot_no},
                {QStringLiteral("meas_dt"), meas_dt},
                {QStringLiteral("vals"), v},
                {QStringLiteral("rep_val"), json_number(rep_val)}};
  // The key is left out when there is no id, and from_json() then leaves group_id unset. The
  // queued mark is not written at all, so it does not survive a trip through JSON.
  if (group_id) {
    o.insert(QStringLiteral("group_id"), *group_id);
  }
  return o;
}

TodayRecord TodayRecord::from_json(const QJsonObject& o) {
  TodayRecord r;
  r.lot_no = text(o.value(QStringLiteral("lot_no")));
  r.meas_dt = text(o.value(QStringLiteral("meas_dt")));
  const QJsonArray v = o.value(QStringLiteral("vals")).toArray();
  // Both bounds matter: of three values only the first three slots are set, and of seven the last
  // two are ignored.
  for (int i = 0; i < 5 && i < v.size(); ++i) {
    r.vals[static_cast<size_t>(i)] = optional_number(v.at(i));
  }
  r.rep_val = optional_number(o.value(QStringLiteral("rep_val")));
  // Only a JSON number sets the id; null or a string leaves it unset. toInteger() keeps large
  // 64-bit ids that a double would round.
  if (const QJsonValue id = o.value(QStringLiteral("group_id")); id.isDouble()) {
    r.group_id = id.toInteger();
  }
  return r;
}

QJsonObject CharGroup::to_json() const {
  return {{QStringLiteral("char_id"), char_id}, {QStringLiteral("prd_grp_1"), prd_grp_1}};
}

CharGroup CharGroup::from_json(const QJsonObject& o) {
  // The values are matched to the members by position, so this order must follow their
  // declaration.
  return {o.value(QStringLiteral("char_id")).toVariant().toInt(),
          text(o.value(QStringLiteral("prd_grp_1")))};
}

QJsonObject ReferenceSaveResult::to_json() const {
  return {{QStringLiteral("rep_val"), rep_val},
          {QStringLiteral("raw_mean"), raw_mean},
          {QStringLiteral("ref_val"), ref_val},
          {QStringLiteral("is_first_registration"), is_first_registration},
          {QStringLiteral("lot_no"), lot_no}};
}

ReferenceSaveResult ReferenceSaveResult::from_json(const QJsonObject& o) {
  ReferenceSaveResult r;
  // Read more strictly than the other records: a number sent as text gives 0 here, as does a
  // missing key, so neither can be told from a true 0.
  r.rep_val = o.value(QStringLiteral("rep_val")).toDouble();
  r.raw_mean = o.value(QStringLiteral("raw_mean")).toDouble();
  r.ref_val = o.value(QStringLiteral("ref_val")).toDouble();
  r.is_first_registration = o.value(QStringLiteral("is_first_registration")).toBool();
  r.lot_no = o.value(QStringLiteral("lot_no")).toString();
  return r;
}

QJsonObject UserRecord::to_json() const {
  return {{QStringLiteral("user_id"), user_id},     {QStringLiteral("user_name"), user_name},
          {QStringLiteral("prd_grp_1"), prd_grp_1}, {QStringLiteral("is_admin"), is_admin},
          {QStringLiteral("is_active"), is_active}, {QStringLiteral("reg_dt"), reg_dt},
          {QStringLiteral("last_login"), last_login}};
}

UserRecord UserRecord::from_json(const QJsonObject& o) {
  // Filled by position, and each value is text: if two members changed places in the struct, this
  // would still compile and mix up the fields.
  return {text(o.value(QStringLiteral("user_id"))),   text(o.value(QStringLiteral("user_name"))),
          text(o.value(QStringLiteral("prd_grp_1"))), text(o.value(QStringLiteral("is_admin"))),
          text(o.value(QStringLiteral("is_active"))), text(o.value(QStringLiteral("reg_dt"))),
          text(o.value(QStringLiteral("last_login")))};
}

QJsonObject StoredSample::to_json() const {
  QJsonArray v;
  for (const auto& x : vals) {
    v.append(json_number(x));
  }
  return {{QStringLiteral("group_id"), group_id},
          {QStringLiteral("measure_dt"), measure_dt},
          {QStringLiteral("vals"), v},
          {QStringLiteral("rep_val"), json_number(rep_val)}};
}

StoredSample StoredSample::from_json(const QJsonObject& o) {
  StoredSample s;
  s.group_id = static_cast<qint64>(o.value(QStringLiteral("group_id")).toDouble());
  s.measure_dt = text(o.value(QStringLiteral("measure_dt")));
  const QJsonArray v = o.value(QStringLiteral("vals")).toArray();
  // Up to ten values, against five in TodayRecord; OutboxStore uses the same two bounds when it
  // fills these records from kept samples.
  for (int i = 0; i < 10 && i < v.size(); ++i) {
    s.vals[static_cast<size_t>(i)] = optional_number(v.at(i));
  }
  s.rep_val = optional_number(o.value(QStringLiteral("rep_val")));
  return s;
}
