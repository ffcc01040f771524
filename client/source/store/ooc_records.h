#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Out-of-control events and the plant's lists of causes and actions: what
// the data services hand to the screens (and the relay sends as JSON
// objects with the same keys).

// One entry of a list: a cause or a corrective action.
struct ReasonCode {
  QString kind;  // "CAUSE" or "ACTION"
  QString code;
  QString text;
  bool active = true;
  QString prd_grp_1;  // empty: offered to every product group

  QJsonObject to_json() const;
  static ReasonCode from_json(const QJsonObject& o);
};

// What was recorded for an event: each record is kept; the newest counts.
struct OocRecord {
  QString cause_code;
  QString cause_text;
  QString action_code;
  QString action_text;
  QString comment;
  QString recorded_by;
  QString recorded_dt;  // YYYY-MM-DD HH:MM:SS

  QJsonObject to_json() const;
  static OocRecord from_json(const QJsonObject& o);
};

// A stored sample that was out of specification or whose point broke a run
// test when it was saved.
struct OocEvent {
  qint64 event_id = 0;
  qint64 group_id = 0;
  int char_id = 0;
  QString kind;       // "SPEC", "RULE" or "SPEC_RULE"
  QList<int> rules;   // the run tests broken, ascending
  QString created_dt;  // YYYY-MM-DD HH:MM:SS
  std::optional<OocRecord> record;  // the newest record; none while open

  bool open() const { return !record.has_value(); }

  QJsonObject to_json() const;
  static OocEvent from_json(const QJsonObject& o);
};

namespace ooc {

inline constexpr char CAUSE[] = "CAUSE";
inline constexpr char ACTION[] = "ACTION";

// Longest comment of a record, in characters.
inline constexpr int MAX_COMMENT = 200;

// "SPEC", "RULE" or "SPEC_RULE" for what the sample broke; empty when
// nothing.
QString event_kind(bool out_of_spec, bool broke_rules);

// "규격 이탈", "관리도 규칙 위반" or both, for the screens.
QString kind_text(const QString& kind);

// "1,5" and back; anything that is not a test number 1..8 is left out.
QString rules_text(const QList<int>& rules);
QList<int> rules_from_text(const QString& text);

// Throw SpcError with the field and its limit: an entry of a list (kind,
// code of 1..20 characters, text of 1..100, product group of up to 50), and
// the fields of a record (both codes, a comment of up to MAX_COMMENT
// characters, someone who records it).
void check_reason_code(const ReasonCode& c);
void check_record_fields(const QString& cause_code, const QString& action_code, const QString& comment,
                         const QString& recorded_by);

}  // namespace ooc
