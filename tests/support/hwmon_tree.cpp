/*
 * Builds and edits a fake hwmon folder as plain text files, one value per file with a trailing
 * newline. The fan and pwm helpers all go through write(), and path() turns chip 2 and "name" into
 * hwmon2/name under the root. Call add_chip() first for a chip, because only it creates the
 * folder.
 */
#include "support/hwmon_tree.h"

#include <QDir>
#include <QFile>

HwmonTree::HwmonTree() = default;

QString HwmonTree::path(int n, const QString& file) const {
  return QStringLiteral("%1/hwmon%2/%3").arg(dir_.path()).arg(n).arg(file);
}

void HwmonTree::add_chip(int n, const QString& name) {
  QDir(dir_.path()).mkpath(QStringLiteral("hwmon%1").arg(n));
  write(n, QStringLiteral("name"), name);
}

void HwmonTree::add_fan(int n, int k, const QString& input, const std::optional<QString>& label) {
  write(n, QStringLiteral("fan%1_input").arg(k), input);
  if (label) {
    write(n, QStringLiteral("fan%1_label").arg(k), *label);
  }
}

void HwmonTree::add_pwm(int n, int k, int pwm, int enable, const std::optional<QString>& label) {
  write(n, QStringLiteral("pwm%1").arg(k), QString::number(pwm));
  write(n, QStringLiteral("pwm%1_enable").arg(k), QString::number(enable));
  if (label) {
    write(n, QStringLiteral("pwm%1_label").arg(k), *label);
  }
}

// Replaces the old content. If the file cannot be opened, nothing is written and no error is
// raised.
void HwmonTree::write(int n, const QString& file, const QString& text) {
  QFile f(path(n, file));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(text.toUtf8() + "\n");
  }
}

QString HwmonTree::read(int n, const QString& file) const {
  QFile f(path(n, file));
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromUtf8(f.readLine()).trimmed();
}
