// Runs the serial line parser over the committed corpus (the fuzzer's seed
// inputs) and checks each against its expected value.
#include "drivers/serial_ascii_driver.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// This folder and the file of expected values are both given as compile-time macros.
const QString kCorpus = QStringLiteral(SPC_SERIAL_LINE_CORPUS);

TEST(SerialLineCorpus, EveryInputGivesItsExpectedValue) {
  QFile expected_file(QStringLiteral(SPC_SERIAL_LINE_EXPECTED));
  ASSERT_TRUE(expected_file.open(QIODevice::ReadOnly | QIODevice::Text));
  QMap<QString, QString> expected;
  // Each line holds a file name, a tab and the value, or the word none. Blank lines and lines
  // starting with # are skipped.
  for (const QByteArray& raw : expected_file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith('#')) {
      continue;
    }
    const QStringList parts = line.split('\t');
    ASSERT_EQ(parts.size(), 2) << line.toStdString();
    expected.insert(parts[0], parts[1]);
  }

  const QRegularExpression pattern(DEFAULT_VALUE_REGEX);
  const QStringList files = QDir(kCorpus).entryList(QDir::Files, QDir::Name);
  // Stops at once when the folder is empty or cannot be found, since the loop would then check
  // nothing.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(expected.contains(name)) << "corpus file without an expected value";
    QFile f(kCorpus + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<double> got = parse_serial_line(f.readAll(), pattern);
    // Taking the entry out leaves only names without a corpus file at the end, so the two sides
    // are checked against each other in both directions.
    const QString want = expected.take(name);
    if (want == "none") {
      EXPECT_EQ(got, std::nullopt);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_DOUBLE_EQ(*got, want.toDouble());
    }
  }
  EXPECT_TRUE(expected.isEmpty()) << "expected values without corpus file: "
                                  << expected.keys().join(", ").toStdString();
}

}  // namespace
