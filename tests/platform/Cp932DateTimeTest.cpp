// CP932 text and the POS's date-time numbers, on which the readers rest.
#include "platform/Cp932.h"
#include "platform/TDateTime.h"

#include <gtest/gtest.h>

namespace {

// Checks two conversions: text to and from CP932 bytes, and a date with a time to and from a
// double that counts days from 30 December 1899. Bytes and day numbers are written out as well as
// converted back, because a mistake made alike in both directions would cancel out in a round
// trip.
TEST(Cp932Text, JapaneseRoundTrip)
{
    const QString text = QStringLiteral("金額１０と金額９、表示ソ─■●～");
    const QByteArray bytes = Cp932::encode(text);
    EXPECT_EQ(Cp932::decode(bytes), text);
    // Two bytes a character here, and the classic trail-byte backslash of 表.
    EXPECT_EQ(Cp932::encode(QStringLiteral("表")), QByteArray("\x95\x5C"));
    EXPECT_EQ(Cp932::encode(QStringLiteral("■")), QByteArray("\x81\xA1"));
    EXPECT_EQ(Cp932::encode(QStringLiteral("●")), QByteArray("\x81\x9C"));
    EXPECT_TRUE(Cp932::isLeadByte(0x95));
    EXPECT_FALSE(Cp932::isLeadByte('a'));
    EXPECT_FALSE(Cp932::isLeadByte(0xB1)); // half-width katakana is one byte
}

struct DateTimeCase
{
    QDate date;
    QTime time;
    double value;
};

TEST(TDateTimeValues, DaysSince1899AndTimeFractions)
{
    // Below zero the time still counts away from zero: noon on 29 December 1899 is day -1 with the
    // fraction 0.5, stored as -1.5 and not as -0.5.
    const DateTimeCase cases[] = {
        {QDate(1899, 12, 30), QTime(0, 0), 0.0},      {QDate(1899, 12, 31), QTime(0, 0), 1.0},
        {QDate(1901, 1, 1), QTime(0, 0), 367.0},      {QDate(2014, 3, 31), QTime(0, 0), 41729.0},
        {QDate(2014, 4, 1), QTime(0, 0), 41730.0},    {QDate(2014, 4, 1), QTime(12, 0), 41730.5},
        {QDate(2014, 4, 1), QTime(6, 0), 41730.25},   {QDate(2014, 4, 1), QTime(18, 0), 41730.75},
        {QDate(2199, 12, 31), QTime(0, 0), 109574.0}, {QDate(1899, 12, 29), QTime(12, 0), -1.5},
    };
    for (const DateTimeCase& c : cases) {
        // Exact comparison works because quarters and halves of a day have exact binary fractions.
        EXPECT_EQ(DateTime::fromDateTime(c.date, c.time), c.value)
            << c.date.toString().toStdString();
        EXPECT_EQ(DateTime::toQDateTime(c.value), QDateTime(c.date, c.time));
    }
}

TEST(TDateTimeValues, DateOfDropsTheTimeOfDay)
{
    EXPECT_EQ(DateTime::dateOf(41730.999), 41730.0);
    EXPECT_EQ(DateTime::dateOf(41730.0), 41730.0);
    EXPECT_EQ(DateTime::dateOf(DateTime::fromDateTime(QDate(2014, 3, 31), QTime(23, 59))), 41729.0);
    // The fraction is cut towards zero; rounding down would give -2, the day before.
    EXPECT_EQ(DateTime::dateOf(-1.5), -1.0); // 29 December 1899, 12:00
}

} // namespace
