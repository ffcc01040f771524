#pragma once

#include <QString>

#include <exception>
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

// The text an operator is shown for an exception: an SpcError's own message,
// any other exception's what() read as UTF-8. The one place that turns an
// exception into words; every window and reader uses it.
QString error_text(const std::exception& e);
// The same for a captured exception; a thrown non-exception gives
// "알 수 없는 오류가 발생했습니다.".
QString error_text(const std::exception_ptr& error);
