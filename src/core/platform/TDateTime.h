// The POS's date-time value: days since 30 December 1899, the fraction being the time of day.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

namespace DateTime {

TDateTime fromDateTime(const QDate& date, const QTime& time = QTime(0, 0));
TDateTime fromQDateTime(const QDateTime& dateTime);
QDateTime toQDateTime(TDateTime value);
// The same day at 00:00.
TDateTime dateOf(TDateTime value);

} // namespace DateTime
