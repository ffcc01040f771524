#pragma once

#include <QString>

namespace csv {

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, its quotes doubled.
QString field(const QString& text);

}  // namespace csv
