/*
 * Gives the date and a monotonic time, both adjustable through process-wide state: a fixed date
 * replaces the system's outright, while skipped milliseconds are added to the running clock.
 */
#include "Clock.h"

#include <QDeadlineTimer>

#include <atomic>

namespace {
std::atomic<qint64> skippedMs{0};

std::optional<QDateTime>& fixedNow()
{
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime Clock::now()
{
    return fixedNow() ? *fixedNow() : QDateTime::currentDateTime();
}

void Clock::setFixed(std::optional<QDateTime> when)
{
    fixedNow() = std::move(when);
}

qint64 Clock::monotonicMs()
{
    return QDeadlineTimer::current().deadline() + skippedMs.load(std::memory_order_relaxed);
}

void Clock::skipAhead(qint64 ms)
{
    // Zero and negative steps are ignored, so monotonicMs is never moved back.
    if (ms > 0)
        skippedMs.fetch_add(ms, std::memory_order_relaxed);
}
