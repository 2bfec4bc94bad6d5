// The one exception type of the system: carries an Error, its message fit to show the user.
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <exception>

// Raised where a whole run is abandoned; a call that may fail in the normal course of things
// returns a Result holding the same Error instead.
class AppError : public std::exception
{
public:
    explicit AppError(Error error) : m_error(std::move(error)), m_utf8(m_error.text().toUtf8()) {}
    // A message alone: most of those raised come from the goods master's engines.
    explicit AppError(const QString& message) : AppError(Error{Error::Kind::Engine, message, {}}) {}

    const Error& error() const { return m_error; }
    // What the log keeps: the cause.
    const QString& message() const { return m_error.text(); }
    // What a box and standard error show: the cause and where it happened.
    QString shown() const { return m_error.shown(); }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Error m_error;
    QByteArray m_utf8;
};
