#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The fields of an application/x-www-form-urlencoded body.
using FormFields = QMap<QString, QString>;

namespace form_body {

// Decodes a body strictly: '+' is a blank, '%' must be followed by two hex
// digits, every name and value must be valid UTF-8, and a name may appear
// once. On failure returns nullopt and sets error to a text for the caller
// and, when given, log_reason to a text for the log that quotes nothing the
// client sent beyond a field name made of letters, digits and '_'.
std::optional<FormFields> parse(const QByteArray& body, QString* error, QString* log_reason = nullptr);

}  // namespace form_body
