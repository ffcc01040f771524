/*
 * Keeps the message twice: as UTF-8 for what() and as QString for message().
 */
#include "core/spc_error.h"

SpcError::SpcError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}
