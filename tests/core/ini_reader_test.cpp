/*
 * Pins down the INI dialect that IniFile reads, mostly as tables of small texts. parse() rejects
 * lines it cannot place, while get() expands %(name)s references and reports broken ones, so a bad
 * value does not stop the file from loading. raw() returns the text unexpanded. One parameterised
 * suite covers values and absent keys, another the reference errors, and the plain tests cover
 * parse failures and empty input.
 */
#include "configuration/ini_reader.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Parses the text anew on each call. An absent key or section gives an empty optional, while a key
// with nothing after the separator gives an empty string.
std::optional<QString> get(const char* text, const char* section, const char* key) {
  return IniFile::parse(QByteArray(text)).get(QString::fromUtf8(section), QString::fromUtf8(key));
}

struct ValueCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: absent
};

// Without this overload GoogleTest would print the parameter as raw bytes in its messages.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class IniValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(IniValue, ReadsAsTheDialectSays) {
  const ValueCase& c = GetParam();
  const auto v = get(c.text, c.section, c.key);
  if (c.expected == nullptr) {
    EXPECT_FALSE(v.has_value()) << c.name;
  } else {
    // Fatal, because the next line dereferences v, which is undefined for an empty optional.
    ASSERT_TRUE(v.has_value()) << c.name;
    EXPECT_EQ(*v, QString::fromUtf8(c.expected)) << c.name;
  }
}

// In "nested reference" a is x, b becomes xx and c becomes [xx]. In "default section" base comes
// from [DEFAULT], so %(base)s1 gives z1. The url line splits at "=", which comes before the
// colons. Indentation depends on what came before: right after a section header an indented line
// is a key, but after a key it continues the value, joined by a line break.
INSTANTIATE_TEST_SUITE_P(
    Dialect, IniValue,
    ::testing::Values(
        ValueCase{"equals", "[A]\nkey = value\n", "A", "key", "value"},
        ValueCase{"colon", "[A]\nkey: value\n", "A", "key", "value"},
        ValueCase{"first separator wins", "[A]\nurl = https://h:1/x\n", "A", "url", "https://h:1/x"},
        ValueCase{"blanks trimmed", "[A]\n   key   =    spaced value   \n", "A", "key",
                  "spaced value"},
        ValueCase{"key case-insensitive", "[A]\nTest_Mode = on\n", "A", "TEST_MODE", "on"},
        ValueCase{"section case kept", "[A]\nk = v\n", "a", "k", nullptr},
        ValueCase{"hash comment", "[A]\n# k = no\nk = yes\n", "A", "k", "yes"},
        ValueCase{"semicolon comment", "[A]\n; k = no\nk = yes\n", "A", "k", "yes"},
        ValueCase{"inline hash kept", "[A]\npassword = ab#cd ;x\n", "A", "password", "ab#cd ;x"},
        ValueCase{"empty value", "[A]\nk =\n", "A", "k", ""},
        ValueCase{"reference", "[A]\nhost = db1\nserver = %(host)s,1433\n", "A", "server",
                  "db1,1433"},
        ValueCase{"reference key case", "[A]\nHost = db1\nserver = %(HOST)s\n", "A", "server",
                  "db1"},
        ValueCase{"nested reference", "[A]\na = x\nb = %(a)s%(a)s\nc = [%(b)s]\n", "A", "c",
                  "[xx]"},
        ValueCase{"default section", "[DEFAULT]\nbase = z\n[A]\nk = %(base)s1\n", "A", "k", "z1"},
        ValueCase{"double percent", "[A]\npassword = 50%%off\n", "A", "password", "50%off"},
        ValueCase{"crlf", "[A]\r\nk = v\r\n", "A", "k", "v"},
        ValueCase{"bom", "\xEF\xBB\xBF[A]\nk = v\n", "A", "k", "v"},
        ValueCase{"utf8 value", "[A]\nname = 관리자\n", "A", "name", "관리자"},
        ValueCase{"continuation", "[A]\nk = one\n  two\n", "A", "k", "one\ntwo"},
        ValueCase{"missing key", "[A]\nk = v\n", "A", "other", nullptr},
        ValueCase{"missing section", "[A]\nk = v\n", "B", "k", nullptr}),
    [](const ::testing::TestParamInfo<ValueCase>& i) {
      std::string n = i.param.name;
      // Test names allow no blanks or hyphens, so "key case-insensitive" becomes
      // key_case_insensitive. Two case names that differ only in such characters would collide.
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for negative values, and char may be
        // signed.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

struct ErrorCase {
  const char* name;
  const char* text;
  const char* key;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class IniReferenceError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IniReferenceError, NamesSectionAndKey) {
  const ErrorCase& c = GetParam();
  // Parsing stays outside the try block: these texts must load without error, and the exception
  // has to come from get().
  const IniFile ini = IniFile::parse(QByteArray(c.text));
  try {
    ini.get(QStringLiteral("A"), QString::fromUtf8(c.key));
    FAIL() << c.name << ": no error";
  } catch (const IniError& e) {
    EXPECT_EQ(e.section(), QStringLiteral("A"));
    // The error names the key that was asked for, not the one it refers to: "missing_target"
    // reports password and not nothere.
    EXPECT_EQ(e.key(), QString::fromUtf8(c.key));
    EXPECT_TRUE(e.message().contains(QStringLiteral("[A]"))) << e.message().toStdString();
  }
}

// A percent sign must be doubled or begin a complete %(name)s. In "cycle" a leads to b and back to
// a, which has to end in an error and not in endless expansion.
INSTANTIATE_TEST_SUITE_P(
    Dialect, IniReferenceError,
    ::testing::Values(ErrorCase{"missing_target", "[A]\npassword = %(nothere)s\n", "password"},
                      ErrorCase{"lone_percent", "[A]\npassword = 50%off\n", "password"},
                      ErrorCase{"trailing_percent", "[A]\npassword = abc%\n", "password"},
                      ErrorCase{"unclosed", "[A]\npassword = %(abc\n", "password"},
                      ErrorCase{"cycle", "[A]\na = %(b)s\nb = %(a)s\n", "a"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(IniFile, BrokenReferenceOnlyMattersForKeysThatAreRead) {
  const IniFile ini = IniFile::parse("[A]\nbad = 5%\ngood = fine\n");
  EXPECT_EQ(ini.get(QStringLiteral("A"), QStringLiteral("good")).value(), QStringLiteral("fine"));
  // raw() can still show the text of a value that get() would refuse, here the one with a trailing
  // percent sign.
  EXPECT_EQ(ini.raw(QStringLiteral("A"), QStringLiteral("bad")).value(), QStringLiteral("5%"));
}

TEST(IniFile, RejectsLinesItCannotRead) {
  // A key needs a section before it.
  EXPECT_THROW(IniFile::parse("key = outside\n[A]\n"), IniError);
  EXPECT_THROW(IniFile::parse("[A]\njust some words\n"), IniError);
  // Keys ignore case, so k and K in one section are a duplicate, and neither value silently wins.
  EXPECT_THROW(IniFile::parse("[A]\nk = 1\nK = 2\n"), IniError);
}

// Empty input is valid, unlike the texts above: it parses without an error and lookups then find
// nothing.
TEST(IniFile, EmptyTextHasNoSections) {
  const IniFile ini = IniFile::parse(QByteArray());
  EXPECT_TRUE(ini.sections().isEmpty());
  EXPECT_FALSE(ini.get(QStringLiteral("DATABASE"), QStringLiteral("server")).has_value());
}

}  // namespace
