#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

// The text of a UTF-8 file, a byte order mark taken off. Throws SpcError
// when the bytes are not UTF-8.
QString utf8_text(const QByteArray& file);

// One record of a CSV text with the line it starts on (1 = the first).
struct Row {
  int line = 0;
  QStringList fields;
};

// The records of an RFC 4180 text; empty lines are skipped. Throws SpcError
// naming the line of a quote left open.
QList<Row> records(const QString& text);

}  // namespace csv
