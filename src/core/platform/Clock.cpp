#include "Clock.h"

#include <QDeadlineTimer>

#include <atomic>
#include <limits>

namespace {
std::optional<QDateTime>& fixedNow()
{
    static std::optional<QDateTime> value;
    return value;
}

constexpr qint64 kNotFixed = std::numeric_limits<qint64>::min();
// Read by the thread that watches a call while a test moves it on another.
std::atomic<qint64> fixedElapsed{kNotFixed};
} // namespace

QDateTime Clock::now()
{
    return fixedNow() ? *fixedNow() : QDateTime::currentDateTime();
}

void Clock::setFixed(std::optional<QDateTime> when)
{
    fixedNow() = std::move(when);
}

qint64 Clock::elapsedMs()
{
    const qint64 fixed = fixedElapsed.load(std::memory_order_acquire);
    return fixed != kNotFixed ? fixed : QDeadlineTimer::current().deadline();
}

void Clock::setFixedElapsed(std::optional<qint64> ms)
{
    fixedElapsed.store(ms ? *ms : kNotFixed, std::memory_order_release);
}
