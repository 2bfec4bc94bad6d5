// The one source of "now" (local time) and of elapsed time (a monotonic count of milliseconds,
// for how long something has lasted); tests set both.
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

    // Milliseconds on a monotonic clock: only differences mean anything.
    static qint64 elapsedMs();
    // Fixes the monotonic clock at `ms` until reset (from any thread); std::nullopt returns to
    // the system's.
    static void setFixedElapsed(std::optional<qint64> ms);
};
