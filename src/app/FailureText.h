#pragma once

#include <QString>

#include <exception>

namespace stillory {

// The sentence a user sees for a failure of a background task: the error's own message, or
// `fallback` for anything that carries none (with a word for running out of memory).
QString failureText(const std::exception_ptr& failure, const QString& memoryText,
                    const QString& fallback);

} // namespace stillory
