// The one source of "now" (local time); tests set it.
#pragma once

#include "TDateTime.h"

#include <QDateTime>

#include <optional>

class Clock
{
public:
    static QDateTime now();
    static TDateTime nowTDateTime() { return DateTime::fromQDateTime(now()); }

    // Fixes the clock at `when` until reset; std::nullopt returns to the system clock.
    static void setFixed(std::optional<QDateTime> when);

    // Milliseconds of a monotonic clock (for how long something has lasted, never a date).
    static qint64 monotonicMs();
    // Moves the monotonic clock `ms` ahead for the rest of the process: a test's wait passes at
    // once. It still never goes back.
    static void skipAhead(qint64 ms);
};
