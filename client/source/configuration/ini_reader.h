#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The INI dialect of config.ini and of the relay's settings file:
//  - section heads in square brackets, "key = value" or "key: value";
//  - key names case-insensitive, blanks around keys and values trimmed;
//  - whole-line comments beginning with '#' or ';', blank lines ignored;
//  - an indented line continues the value of the key above it;
//  - "%(other)s" inserts the value of another key of the same section
//    (or of [DEFAULT]); "%%" is a literal percent sign.
// References are resolved when a value is read, so a broken reference only
// matters for the keys that are used.
class IniError : public std::runtime_error {
 public:
  IniError(const QString& message, QString section, QString key);
  const QString& message() const noexcept { return message_; }
  const QString& section() const noexcept { return section_; }
  const QString& key() const noexcept { return key_; }

 private:
  QString message_;
  QString section_;
  QString key_;
};

class IniFile {
 public:
  // Parses UTF-8 text (a leading byte-order mark is ignored). Throws
  // IniError on a line that is neither a section head, a key line, a
  // comment nor a continuation, and on a key repeated in one section.
  static IniFile parse(const QByteArray& utf8);

  bool has_section(const QString& section) const;
  bool has_key(const QString& section, const QString& key) const;

  // The value with references resolved; nullopt when the section or key is
  // absent. Throws IniError for a reference to a missing key, a bad '%'
  // sequence or references nested too deeply.
  std::optional<QString> get(const QString& section, const QString& key) const;

  // The value exactly as written, references unresolved.
  std::optional<QString> raw(const QString& section, const QString& key) const;

  QStringList sections() const;
  QStringList keys(const QString& section) const;

 private:
  QString interpolate(const QString& section, const QString& key, const QString& value,
                      int depth) const;
  std::optional<QString> lookup(const QString& section, const QString& key) const;

  // Section names keep their case (as section heads do in the common
  // dialect); keys are stored lower-cased.
  QStringList section_order_;
  QMap<QString, QMap<QString, QString>> values_;
  QMap<QString, QStringList> key_order_;
};
