/*
 * Builds the lists of product-group codes, from the master's values when they hold any and from
 * the fixed choices otherwise.
 */
#include "store/product_groups.h"

#include <algorithm>

namespace product_groups {

const QStringList PRD_GRP_OPTIONS = {
    QStringLiteral("DT"),     QStringLiteral("AIO"),     QStringLiteral("NPC"),
    QStringLiteral("DT,AIO"), QStringLiteral("DT,NPC"), QStringLiteral("AIO,NPC"),
    QStringLiteral("DT,AIO,NPC")};

QStringList builtin() {
  QStringList codes;
  for (const QString& option : PRD_GRP_OPTIONS) {
    codes << option.split(QLatin1Char(','));
  }
  // The seven choices split into twelve pieces; the first of each code stays, which leaves DT,
  // AIO, NPC.
  codes.removeDuplicates();
  return codes;
}

QStringList from_master(const QStringList& values) {
  QStringList codes;
  for (const QString& value : values) {
    if (!value.trimmed().isEmpty()) {
      // Values are not split at commas here: "DT,AIO" stays one entry.
      codes.append(value.trimmed());
    }
  }
  codes.removeDuplicates();
  std::sort(codes.begin(), codes.end());
  return codes.isEmpty() ? builtin() : codes;
}

}  // namespace product_groups
