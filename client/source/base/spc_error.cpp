/*
 * Carries operator messages through exceptions as QString and turns caught or captured exceptions
 * back into text.
 */
#include "base/spc_error.h"

SpcError::SpcError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

QString error_text(const std::exception& e) {
  if (const auto* spc = dynamic_cast<const SpcError*>(&e)) {
    return spc->message();
  }
  return QString::fromUtf8(e.what());
}

QString error_text(const std::exception_ptr& error) {
  try {
    // Precondition: error holds an exception, as rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return QStringLiteral("알 수 없는 오류가 발생했습니다.");
  }
}
