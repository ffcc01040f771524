#pragma once

#include <QString>

namespace csv {

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, its quotes doubled. For numbers and time stamps: a minus sign
// stays a minus sign.
QString field(const QString& text);

// A text cell (a lot number, an ID, a name, a code, a memo): as field(),
// and a text that a spreadsheet would take for a formula (one beginning
// with =, +, -, @, a TAB or a CR) gets the common ' in front, so that the
// spreadsheet shows it as the text it is and runs nothing. A text that
// begins with ' before such a character gets one more, so that
// unprefixed() gives back exactly what was written.
QString text(const QString& text);

// A cell read back from a file text() wrote: the ' it put in front is taken
// off again. Any other cell is returned as it is.
QString unprefixed(const QString& cell);

}  // namespace csv
