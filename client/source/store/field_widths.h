#pragma once

#include <QString>

// The widths of the text columns a change writes (db/*/schema.sql), checked
// before anything is written on either route and in the relay, so that a
// text too long is a refusal naming the field and its limit instead of a
// database error (SQLite would even store it whole).
//
// Threads: any.
namespace field_widths {

struct Width {
  const char* field;  // the relay's field name
  const char* label;  // what the operator calls it
  int max;            // characters
};

inline constexpr Width LOT_NO{"lot_no", "LOT_NO", 100};
inline constexpr Width WORKER_ID{"worker_id", "작업자 ID", 50};
inline constexpr Width MEMO{"memo", "비고", 500};
inline constexpr Width PRD_GRP_1{"prd_grp_1", "제품군", 50};
inline constexpr Width PROD{"prod", "제품품번", 100};
inline constexpr Width USER_ID{"user_id", "아이디", 50};
inline constexpr Width USER_NAME{"user_name", "성명", 100};
inline constexpr Width USER_GROUPS{"prd_grp_1", "담당 제품군", 200};
inline constexpr Width ACTOR_ID{"actor_id", "작업자 ID", 50};

// The refusal for value, or empty when it fits: "{label}({field})은(는)
// {max}자를 넘을 수 없습니다 (입력 {n}자)."
QString too_long(const QString& value, const Width& width);

// Throws SpcError with too_long's text when value does not fit.
void check(const QString& value, const Width& width);

}  // namespace field_widths
