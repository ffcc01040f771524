#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

// The records the data services hand to the screens (and the relay sends
// as JSON objects with the same keys).

// One active characteristic of a product group.
struct CharRecord {
  int char_id = 0;
  QString char_type;  // "PROCESS" or "QUALITY"
  QString char_name;
  int sample_size = 1;
  QString collect_type = QStringLiteral("MANUAL");
  std::optional<double> usl;
  std::optional<double> lsl;
  std::optional<double> target;
  QString unit;
  bool use_weight_ref = false;

  QJsonObject to_json() const;
  // Missing keys take the defaults; use_weight_ref is read for truth.
  static CharRecord from_json(const QJsonObject& o);
};

// A characteristic type as operators read it: "공정특성" for PROCESS,
// "품질특성" for QUALITY, the code itself for any other.
QString char_type_text(const QString& code);

// One stored sample of today.
struct TodayRecord {
  QString lot_no;
  QString meas_dt;  // YYYY-MM-DD HH:MM
  std::array<std::optional<double>, 5> vals;
  std::optional<double> rep_val;
  // GROUP_ID of the sample: which stored sample this is, whatever its
  // position. Null when a relay does not report it.
  std::optional<qint64> group_id;
  // Not stored yet: kept in the station's outbox (no group id; the lot is
  // drawn when it is stored, unless one was given).
  bool queued = false;

  QJsonObject to_json() const;
  static TodayRecord from_json(const QJsonObject& o);
};

// One stored sample of any day with all its values (control charts).
struct StoredSample {
  qint64 group_id = 0;
  QString measure_dt;  // YYYY-MM-DD HH:MM:SS
  std::array<std::optional<double>, 10> vals;
  std::optional<double> rep_val;

  QJsonObject to_json() const;
  static StoredSample from_json(const QJsonObject& o);
};

// One characteristic id with its product group (all-group saving).
struct CharGroup {
  int char_id = 0;
  QString prd_grp_1;

  QJsonObject to_json() const;
  static CharGroup from_json(const QJsonObject& o);
};

// One product group's result of an all-group save.
struct GroupSaveResult {
  double rep_val = 0.0;
  QString lot_no;
  QString prd_grp_1;
  int char_id = 0;
};

// The result of a weight-referenced save.
struct ReferenceSaveResult {
  double rep_val = 0.0;  // stored value: 0.0 on first registration, else mean - reference
  double raw_mean = 0.0;
  double ref_val = 0.0;
  bool is_first_registration = false;
  QString lot_no;

  QJsonObject to_json() const;
  static ReferenceSaveResult from_json(const QJsonObject& o);
};

// One operator account as listed for administration.
struct UserRecord {
  QString user_id;
  QString user_name;
  QString prd_grp_1;
  QString is_admin;   // "Y" or "N"
  QString is_active;  // "Y" or "N"
  QString reg_dt;     // yyyy-mm-dd hh:mi:ss or empty
  QString last_login;

  QJsonObject to_json() const;
  static UserRecord from_json(const QJsonObject& o);
};

// Helpers for optional numbers in JSON and SQL results.
QJsonValue json_number(const std::optional<double>& v);
std::optional<double> optional_number(const QJsonValue& v);
std::optional<double> optional_number(const QVariant& v);
