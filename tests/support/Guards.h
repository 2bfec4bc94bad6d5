// Scoped changes to the process that a test makes and must undo whatever happens: an
// environment variable (the machine's registry file is named by one), the fixed clock and the
// goods master's lock wait.
#pragma once

#include "goods/GoodsAlias.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

#include <sys/stat.h>

// Sets (or, with std::nullopt, unsets) an environment variable; puts back what was there.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_hadValue(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
        set(value);
    }
    ~EnvironmentGuard() { m_hadValue ? set(m_saved) : set(std::nullopt); }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_hadValue;
    QByteArray m_saved;
};

// Fixes the clock at `when`; the system clock again when the guard goes.
class FixedClock
{
public:
    explicit FixedClock(const QDateTime& when) { Clock::setFixed(when); }
    ~FixedClock() { Clock::setFixed(std::nullopt); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    void set(const QDateTime& when) { Clock::setFixed(when); }
};

// Fixes the monotonic clock that times the goods master's calls; the system's again when the
// guard goes. `advance` moves it on, as the time a stalled call keeps the run waiting.
class FixedElapsed
{
public:
    explicit FixedElapsed(qint64 startMs = 1'000'000) : m_now(startMs)
    {
        Clock::setFixedElapsed(m_now);
    }
    ~FixedElapsed() { Clock::setFixedElapsed(std::nullopt); }
    FixedElapsed(const FixedElapsed&) = delete;
    FixedElapsed& operator=(const FixedElapsed&) = delete;

    void advance(qint64 ms)
    {
        m_now += ms;
        Clock::setFixedElapsed(m_now);
    }

private:
    qint64 m_now;
};

// The goods masters made while the guard lives wait `ms` for another program's lock, not the
// program's 2 s: for a test that holds a lock on purpose and looks at what the lock does.
class ShortLockWait
{
public:
    explicit ShortLockWait(int ms = 200) { GoodsAlias::setFileLockWaitMs(ms); }
    ~ShortLockWait() { GoodsAlias::setFileLockWaitMs(std::nullopt); }
    ShortLockWait(const ShortLockWait&) = delete;
    ShortLockWait& operator=(const ShortLockWait&) = delete;
};

// The process's umask for one scope, so that a test sees the rights a program gives, not the
// ones the umask would leave.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : m_before(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_before); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t m_before;
};
