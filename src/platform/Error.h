#pragma once

#include <QString>

#include <exception>
#include <string>

namespace stillory {

// Base of every error the engine throws: message() is the sentence a user sees.
class Error : public std::exception {
public:
    explicit Error(QString message)
        : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// File system, codec library and FFmpeg failures, told as a plain sentence.
class PlatformError : public Error {
public:
    using Error::Error;
};

// Thrown at the checks of a long operation once its stop was requested.
class CancellationError : public Error {
public:
    CancellationError() : Error(QStringLiteral("The operation was cancelled.")) {}
};

} // namespace stillory
