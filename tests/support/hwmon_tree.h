#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A hwmon class folder built in a temporary directory:
//   {root}/hwmonN/name, fanK_input, fanK_label, pwmK, pwmK_enable, pwmK_label
class HwmonTree {
 public:
  HwmonTree();

  QString root() const { return dir_.path(); }

  // Adds chip hwmonN with the given name.
  void add_chip(int n, const QString& name);
  // Fan K of chip N: speed and, when given, label.
  void add_fan(int n, int k, const QString& input, const std::optional<QString>& label = std::nullopt);
  // Control K of chip N: drive 0..255, enable mode and, when given, label.
  void add_pwm(int n, int k, int pwm, int enable, const std::optional<QString>& label = std::nullopt);

  void write(int n, const QString& file, const QString& text);
  // The file's first line; empty when missing.
  QString read(int n, const QString& file) const;

 private:
  QString path(int n, const QString& file) const;
  QTemporaryDir dir_;
};
