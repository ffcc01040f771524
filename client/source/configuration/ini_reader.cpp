/*
 * Parses INI text into sections and keys, then answers lookups with references filled in. parse
 * stores values as written, and get resolves them through lookup and interpolate on each call.
 * lookup is the one place where the fallback to DEFAULT happens, so has_key, raw, get and
 * references agree on which keys exist.
 */
#include "configuration/ini_reader.h"

#include <QRegularExpression>

namespace {

// Nesting limit for references, which also ends circular ones: with "a = %(a)s", the eleventh
// level throws.
constexpr int kMaxDepth = 10;
const QString kDefault = QStringLiteral("DEFAULT");

bool is_comment(const QString& trimmed) {
  return trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';'));
}

}  // namespace

IniError::IniError(const QString& message, QString section, QString key)
    : std::runtime_error(message.toStdString()),
      message_(message),
      section_(std::move(section)),
      key_(std::move(key)) {}

IniFile IniFile::parse(const QByteArray& utf8) {
  QByteArray bytes = utf8;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    bytes.remove(0, 3);
  }
  const QString text = QString::fromUtf8(bytes);
  // The pair \r\n is tried first; split in two, it would add an empty line after each real one,
  // which would end continuations and double the line numbers in errors.
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));

  IniFile ini;
  QString section;
  QString last_key;  // key whose value an indented line continues
  bool have_section = false;
  int line_no = 0;
  for (const QString& line : lines) {
    ++line_no;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // A blank line ends the value above it, so an indented line after it is read as a new entry.
      // A comment line leaves last_key alone, and the value may go on below it.
      last_key.clear();
      continue;
    }
    if (is_comment(trimmed)) {
      continue;
    }
    const bool indented = line.at(0).isSpace();
    // Tested before section heads and keys, so indented text belongs to the value whatever it
    // looks like: "a = 1" followed by "  b = 2" gives a the value "1", a line break and "b = 2".
    if (indented && !last_key.isEmpty()) {
      QString& v = ini.values_[section][last_key];
      v = v.isEmpty() ? trimmed : v + QLatin1Char('\n') + trimmed;
      continue;
    }
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      section = trimmed.mid(1, trimmed.size() - 2).trimmed();
      have_section = true;
      last_key.clear();
      // A section head may appear again; its keys join the earlier ones, and a key repeated across
      // the two parts is still refused below.
      if (!ini.values_.contains(section)) {
        ini.values_.insert(section, {});
        ini.section_order_.append(section);
      }
      continue;
    }
    const int eq = trimmed.indexOf(QLatin1Char('='));
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    int sep = -1;
    if (eq >= 0 && colon >= 0) {
      sep = qMin(eq, colon);
    } else {
      sep = eq >= 0 ? eq : colon;
    }
    if (!have_section) {
      throw IniError(QStringLiteral("%1번째 줄이 섹션([...]) 밖에 있습니다.").arg(line_no), QString(),
                     QString());
    }
    // Covers a line with no separator (-1) and one with nothing before it (0).
    if (sep <= 0) {
      throw IniError(QStringLiteral("[%1] 섹션 %2번째 줄을 읽을 수 없습니다.").arg(section).arg(line_no),
                     section, QString());
    }
    const QString key = trimmed.left(sep).trimmed().toLower();
    const QString value = trimmed.mid(sep + 1).trimmed();
    // Compared after lower-casing, so "Port" and "port" in one section clash.
    if (ini.values_[section].contains(key)) {
      throw IniError(QStringLiteral("[%1] 섹션에 '%2' 키가 두 번 있습니다.").arg(section, key), section,
                     key);
    }
    ini.values_[section].insert(key, value);
    ini.key_order_[section].append(key);
    last_key = key;
  }
  return ini;
}

bool IniFile::has_section(const QString& section) const { return values_.contains(section); }

bool IniFile::has_key(const QString& section, const QString& key) const {
  return lookup(section, key).has_value();
}

// A section's own value wins over DEFAULT, even when it is empty. An unknown section yields
// nothing, although DEFAULT may hold the key. Section names must match in case.
std::optional<QString> IniFile::lookup(const QString& section, const QString& key) const {
  const QString k = key.toLower();
  const auto s = values_.constFind(section);
  if (s != values_.constEnd()) {
    const auto v = s->constFind(k);
    if (v != s->constEnd()) {
      return *v;
    }
  } else if (section != kDefault) {
    return std::nullopt;
  }
  const auto d = values_.constFind(kDefault);
  if (d != values_.constEnd()) {
    const auto v = d->constFind(k);
    if (v != d->constEnd()) {
      return *v;
    }
  }
  return std::nullopt;
}

std::optional<QString> IniFile::raw(const QString& section, const QString& key) const {
  return lookup(section, key);
}

std::optional<QString> IniFile::get(const QString& section, const QString& key) const {
  const auto v = lookup(section, key);
  if (!v) {
    return std::nullopt;
  }
  return interpolate(section, key.toLower(), *v, 1);
}

QString IniFile::interpolate(const QString& section, const QString& key, const QString& value,
                             int depth) const {
  if (depth > kMaxDepth) {
    throw IniError(
        QStringLiteral("[%1] 섹션 '%2' 값의 %(...)s 참조가 너무 깊게 중첩되어 있습니다.").arg(section, key),
        section, key);
  }
  QString out;
  out.reserve(value.size());
  int i = 0;
  while (i < value.size()) {
    const QChar c = value.at(i);
    if (c != QLatin1Char('%')) {
      out.append(c);
      ++i;
      continue;
    }
    // A '%' at the very end gets a null character here and falls through to the error: "100%" is
    // refused, "100%%" gives "100%".
    const QChar next = i + 1 < value.size() ? value.at(i + 1) : QChar();
    if (next == QLatin1Char('%')) {
      out.append(QLatin1Char('%'));
      i += 2;
      continue;
    }
    if (next == QLatin1Char('(')) {
      const int close = value.indexOf(QStringLiteral(")s"), i + 2);
      if (close < 0) {
        throw IniError(QStringLiteral("[%1] 섹션 '%2' 값의 '%' 참조 형식이 잘못되었습니다. "
                                      "퍼센트 문자는 %%로 적으세요.")
                           .arg(section, key),
                       section, key);
      }
      // In "%(dir)s/x", close is 5, the name is the three characters from 2, and reading resumes
      // at 7 with "/x".
      const QString ref = value.mid(i + 2, close - i - 2).trimmed().toLower();
      // Looked up in the section first asked for, even when the value came from DEFAULT, so a
      // section can override one part of a shared value.
      const auto target = lookup(section, ref);
      if (!target) {
        throw IniError(QStringLiteral("[%1] 섹션 '%2' 값이 없는 키 '%3'을(를) 참조합니다.")
                           .arg(section, key, ref),
                       section, key);
      }
      // The inserted text is already resolved and is not scanned again, so a percent sign it
      // contains stays literal.
      out.append(interpolate(section, ref, *target, depth + 1));
      i = close + 2;
      continue;
    }
    throw IniError(QStringLiteral("[%1] 섹션 '%2' 값의 '%' 뒤에는 '%' 또는 '(키)s'가 와야 합니다. "
                                  "퍼센트 문자는 %%로 적으세요.")
                       .arg(section, key),
                   section, key);
  }
  return out;
}

QStringList IniFile::sections() const { return section_order_; }

// Lists the keys written in the section itself, in file order and lower-cased, without those
// inherited from DEFAULT; an unknown section gives an empty list.
QStringList IniFile::keys(const QString& section) const { return key_order_.value(section); }
