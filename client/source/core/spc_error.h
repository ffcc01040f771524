#pragma once

#include <QString>

#include <stdexcept>

// The error every service raises: a Korean text meant for the operator.
// what() gives the same text as UTF-8.
class SpcError : public std::runtime_error {
 public:
  explicit SpcError(const QString& message);
  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};
