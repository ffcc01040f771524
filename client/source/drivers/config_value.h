#pragma once

#include <QJsonObject>
#include <QString>

// Reading numbers from a driver's block of instruments.json. A value may be
// written as a JSON number, a numeric text or true/false; a missing key takes
// the default. Anything else throws SpcError naming the key and the value.
namespace config_value {

// `where` names the block for the error text, e.g. "serial_config".
int to_int(const QJsonObject& block, const QString& key, int fallback, const QString& where);
double to_double(const QJsonObject& block, const QString& key, double fallback, const QString& where);
QString to_text(const QJsonObject& block, const QString& key, const QString& fallback);

}  // namespace config_value
