/*
 * Turns numbers into display text, with a fixed number of decimals or a trimmed form for each kind
 * of figure, and "-" for a missing optional value.
 */
#include "ui/figures.h"

#include "ui/gage_rr_logic.h"

namespace figures {

QString stored(double value) { return gage_rr::shortest_decimal(value); }

QString limit(const std::optional<double>& value) { return value ? stored(*value) : QStringLiteral("-"); }

QString column(double value) { return QString::number(value, 'f', 4); }

QString column(const std::optional<double>& value) { return value ? column(*value) : QStringLiteral("-"); }

QString reading(double value) { return QString::number(value, 'f', 3); }

QString statistic(double value) {
  QString text = QString::number(value, 'f', 4);
  // Stops at the zero after the point: "120.0400" becomes "120.04", "120.0000" becomes "120.0".
  while (text.endsWith(QLatin1Char('0')) && text.at(text.size() - 2) != QLatin1Char('.')) {
    text.chop(1);
  }
  // A tiny negative such as -0.00001 rounds to "-0.0000"; its sign is dropped.
  return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

QString index(const std::optional<double>& value) {
  return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
}

}  // namespace figures
