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
};
