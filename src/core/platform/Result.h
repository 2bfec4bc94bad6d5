// What a call that can fail gives back: its value, or the Error that kept it from one. The
// shape of std::expected<T, Error>, written here because the fuzzers' compiler has no
// <expected>.
#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why something failed, in two texts kept apart: `cause`, the line shown to the user as it is
// ("file: reason", or a Japanese sentence), and `detail`, the system's or the engine's own text
// alone (empty when there is none), for whoever must tell one reason from another.
struct Error
{
    enum class Kind {
        Configuration, // the installation's settings are missing or wrong
        Unreachable,   // the goods master cannot be reached
        Refused,       // another run holds the installation, or a backup is refused
        FileSystem,    // a file or folder could not be read, written, made or synced
        Engine,        // the goods master's engine refused the work
    };

    Kind kind = Kind::FileSystem;
    QString cause;
    QString detail;
    // Where it happened, for the box and standard error only, never the log (a server's
    // connection without its secrets): the log keeps 94 bytes of an entry, which the cause needs.
    QString where = {};

    // "file: reason" with the system's reason kept apart as `detail`.
    static Error onFile(Kind kind, const QString& file, const QString& reason)
    {
        return Error{kind, file + QStringLiteral(": ") + reason, reason};
    }

    // What the log keeps.
    const QString& text() const { return cause.isEmpty() ? detail : cause; }
    // What a box and standard error show: the text, and where on its own line.
    QString shown() const { return where.isEmpty() ? text() : text() + QLatin1Char('\n') + where; }

    // Raises this error as an AppError: for a caller that cannot go on without the value.
    [[noreturn]] void raise() const;
};

// A failed outcome, before it becomes a Result of whichever type: `return Failure{error};`.
struct Failure
{
    Error error;
};

template <typename T> class [[nodiscard]] Result
{
    static_assert(!std::is_reference_v<T> && !std::is_same_v<std::remove_cv_t<T>, Error>);

public:
    template <typename U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure>) Result(U&& value)
        : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}
    static Result failure(Error error) { return Result(Failure{std::move(error)}); }

    bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // The value; raises the error as an AppError when there is none.
    T& value() &
    {
        raiseIfFailed();
        return *std::get_if<0>(&m_state);
    }
    const T& value() const&
    {
        raiseIfFailed();
        return *std::get_if<0>(&m_state);
    }
    T&& value() &&
    {
        raiseIfFailed();
        return std::move(*std::get_if<0>(&m_state));
    }

    // The value, which must be there (has_value()).
    T& operator*() & noexcept { return *std::get_if<0>(&m_state); }
    const T& operator*() const& noexcept { return *std::get_if<0>(&m_state); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&m_state)); }
    T* operator->() noexcept { return std::get_if<0>(&m_state); }
    const T* operator->() const noexcept { return std::get_if<0>(&m_state); }

    // The error, which must be there (!has_value()).
    const Error& error() const& noexcept { return *std::get_if<1>(&m_state); }
    Error&& error() && noexcept { return std::move(*std::get_if<1>(&m_state)); }

private:
    void raiseIfFailed() const
    {
        if (const Error* failed = std::get_if<1>(&m_state))
            failed->raise();
    }

    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_error(std::move(failure.error)) {}
    static Result failure(Error error) { return Result(Failure{std::move(error)}); }

    bool has_value() const noexcept { return !m_error; }
    explicit operator bool() const noexcept { return has_value(); }

    // Raises the error as an AppError when there is one.
    void value() const
    {
        if (m_error)
            m_error->raise();
    }

    const Error& error() const& noexcept { return *m_error; }
    Error&& error() && noexcept { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};
