/*
 * Converts between Qt dates and day counts in which the sign belongs to the whole days and the
 * fraction is read without it.
 */
#include "TDateTime.h"

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

namespace DateTime {

TDateTime fromDateTime(const QDate& date, const QTime& time)
{
    const double days = static_cast<double>(kEpoch.daysTo(date));
    const double fraction = time.msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the fraction still counts forward from the day's start, as on Windows.
    return days >= 0 ? days + fraction : days - fraction;
}

TDateTime fromQDateTime(const QDateTime& dateTime)
{
    return fromDateTime(dateTime.date(), dateTime.time());
}

QDateTime toQDateTime(TDateTime value)
{
    // -1.25 splits into -1 and 0.25: 29 December 1899, 06:00.
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    const QDate date = kEpoch.addDays(static_cast<qint64>(whole));
    const int ms = static_cast<int>(std::llround(fraction * kMsPerDay));
    // Rounding can reach a full 24 hours, which QTime cannot hold, so the date carries.
    if (ms >= 86400000)
        return QDateTime(date.addDays(1), QTime(0, 0));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms));
}

TDateTime dateOf(TDateTime value)
{
    // Not floor, which would move -1.25 to -2, the day before.
    return std::trunc(value);
}

} // namespace DateTime
