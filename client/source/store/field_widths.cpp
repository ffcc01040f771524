#include "store/field_widths.h"

#include "base/spc_error.h"

namespace field_widths {

QString too_long(const QString& value, const Width& width) {
  // Counted as SQL Server counts NVARCHAR (UTF-16 units): never more
  // characters than PostgreSQL counts.
  if (value.size() <= width.max) {
    return {};
  }
  return QStringLiteral("%1(%2)은(는) %3자를 넘을 수 없습니다 (입력 %4자).")
      .arg(QString::fromUtf8(width.label), QLatin1String(width.field))
      .arg(width.max)
      .arg(value.size());
}

void check(const QString& value, const Width& width) {
  const QString refusal = too_long(value, width);
  if (!refusal.isEmpty()) {
    throw SpcError(refusal);
  }
}

}  // namespace field_widths
