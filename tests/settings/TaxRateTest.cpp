// The tax-rate schedule over real files: loading, sorting and the two date lookups.
#include "settings/TaxRate.h"
#include "SettingsFixture.h"
#include "TaxRateTexts.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include <QDir>

#include <vector>

namespace {

// Checks which revision date and previous rate a tax-rate schedule gives for a day. The
// schedules() table pairs file texts with lookups and their expected answers; writeSchedule() puts
// the texts into the installation folder, Installation::read() loads them, and the lookups are
// then asked of that TaxRate. The other tests cover load order, the choice of folder and registry
// errors. A schedule's files must be in place before the read, because later changes to them are
// not seen.
struct Lookup
{
    QDateTime when;
    // Expected revision date; the day itself at midnight when no period covers it, as 2014/05/01
    // 10:00 gives 2014/05/01 with no files.
    QDateTime revision;
    // Expected previous rate: the base rate when no earlier period supplies one, -1 when there is
    // no settings file either.
    qint32 previous;
};

struct Schedule
{
    const char* title;
    const char* vorda;   // the installation settings file; nullptr: none
    const char* taxRate; // the tax-rate file; nullptr: none
    std::vector<Lookup> lookups;
};

QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

TDateTime value(const QDateTime& when)
{
    return DateTime::fromQDateTime(when);
}

// No schedule with base rate 4 has a period taxed at 4, so an expected 4 there can only be the
// fallback to the base rate.
const char* const kBase8 = "[Kihon]\r\nTaxRate=8\r\n";
const char* const kBase4 = "[KIHON]\r\nTAXRATE=4\r\n";

const char* const kExample = TaxRateTexts::kThreePeriods;

// Periods are numbered from 0 in section-name order, and the first one whose span holds the day is
// taken. For period 0 the revision date is the start of period 1, for later ones their own start;
// the previous rate is that of the period before, or the base rate for period 0. With sections 9
// and 10, "10" sorts first, so 2014/05/01 falls in period 1 (section 9) and gives 2014/04/01 and
// the 5 of section 10.
const std::vector<Schedule>& schedules()
{
    // Open-start periods depart from that rule. As period 0 with a successor, one gives 2014/04/01
    // even when the successor starts in 2019; alone it gives 1901/01/01, the date a missing
    // FROM_DATE loads as. When the successor is the open-start one, period 0 gives its own start.
    // An open-start period 2 steps back to the start of period 1: 2019/01/01 gives 1997/04/01 and
    // 5. An open-start period 1 with another after it gives the base rate 4, not the 3 before it.
    static const std::vector<Schedule> all = {
        {"the example file",
         kBase8,
         kExample,
         {
             {at(2014, 3, 31, 23, 59), at(2014, 4, 1), 3},
             {at(2014, 4, 1), at(2014, 4, 1), 5},
             {at(2014, 4, 1, 0, 0, 1), at(2014, 4, 1), 5},
             {at(1980, 6, 1), at(1980, 6, 1), 8},
             {at(2200, 1, 1), at(2200, 1, 1), 8},
             {at(2199, 12, 31, 23, 59), at(2014, 4, 1), 5}, // missing TO_DATE: up to 2199/12/31
             {at(1990, 1, 1, 8, 30), at(1997, 4, 1), 8},    // period 0: the next one's start
             {at(1997, 3, 31, 18, 0), at(1997, 4, 1), 8},   // TO_DATE is inclusive
         }},
        {"A open-start before B",
         kBase4,
         "[B]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n"
         "[A]\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n",
         {
             {at(2014, 3, 1), at(2014, 4, 1), 4},
             {at(2014, 5, 1), at(2014, 4, 1), 5},
         }},
        {"open-start first period gives the fixed date, not the next start",
         kBase4,
         "[a]\r\nTO_DATE=2019/09/30\r\nTAX_RATE=8\r\n"
         "[b]\r\nFROM_DATE=2019/10/01\r\nTAX_RATE=10\r\n",
         {
             {at(2019, 1, 1), at(2014, 4, 1), 4},
             {at(2019, 10, 1), at(2019, 10, 1), 8},
         }},
        {"one section",
         kBase4,
         "[1]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n",
         {
             {at(2014, 5, 1), at(2014, 4, 1), 4},
             {at(2014, 3, 31, 12, 0), at(2014, 3, 31), 4},
         }},
        {"sections 9 and 10 sort as text",
         kBase4,
         "[9]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n"
         "[10]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n",
         {
             {at(2014, 5, 1), at(2014, 4, 1), 5},
             {at(2000, 1, 1), at(2014, 4, 1), 4},
         }},
        {"FROM_DATE at noon",
         kBase4,
         "[1]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
         "[2]\r\nFROM_DATE=2014/04/01 12:00\r\nTAX_RATE=8\r\n",
         {
             {at(2014, 4, 1, 23, 0), at(2014, 4, 1), 4}, // no period in force that day
             {at(2014, 4, 2), at(2014, 4, 1, 12, 0), 5},
         }},
        {"TO_DATE with a time",
         kBase4,
         "[1]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31 12:00\r\nTAX_RATE=5\r\n"
         "[2]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n",
         {
             {at(2014, 3, 31, 20, 0), at(2014, 4, 1), 4},
         }},
        {"overlapping periods",
         kBase4,
         "[1]\r\nFROM_DATE=2014/01/01\r\nTO_DATE=2014/12/31\r\nTAX_RATE=5\r\n"
         "[2]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n",
         {
             {at(2014, 6, 1), at(2014, 4, 1), 4}, // the first period wins the shared days
             {at(2015, 1, 1), at(2014, 4, 1), 5},
         }},
        {"open-start third period",
         kBase4,
         "[1]\r\nFROM_DATE=1989/04/01\r\nTO_DATE=1997/03/31\r\nTAX_RATE=3\r\n"
         "[2]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
         "[3]\r\nTO_DATE=2019/09/30\r\nTAX_RATE=8\r\n"
         "[4]\r\nFROM_DATE=2019/10/01\r\nTAX_RATE=10\r\n",
         {
             {at(2019, 1, 1), at(1997, 4, 1), 5},
             {at(1990, 1, 1), at(1997, 4, 1), 4},
         }},
        {"open-start second period",
         kBase4,
         "[1]\r\nFROM_DATE=1989/04/01\r\nTO_DATE=1997/03/31\r\nTAX_RATE=3\r\n"
         "[2]\r\nFROM_DATE=\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
         "[3]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n",
         {
             {at(2000, 1, 1), at(2014, 4, 1), 4},
             {at(1990, 1, 1), at(1989, 4, 1), 4}, // the next period has no start of its own
             {at(2014, 4, 1), at(2014, 4, 1), 5},
         }},
        {"open-start last period",
         kBase4,
         "[1]\r\nFROM_DATE=2010/01/01\r\nTO_DATE=2010/12/31\r\nTAX_RATE=3\r\n"
         "[2]\r\nFROM_DATE=someday\r\nTAX_RATE=5\r\n",
         {
             {at(2020, 1, 1), at(1901, 1, 1), 3},
             {at(2010, 6, 1), at(2010, 1, 1), 4}, // period 0, the next one open-start
         }},
        {"a section with no keys",
         kBase4,
         "[only]\r\nNOTE=nothing here\r\n",
         {
             {at(2014, 5, 1), at(1901, 1, 1), 4},
             {at(2200, 1, 1), at(2200, 1, 1), 4},
         }},
        // Every header is a period: the second "2" reads as the first, so period 2 starts
        // again in 1997 and, on a day of period 1, the revision date is already behind.
        {"a repeated section name",
         kBase4,
         "[1]\r\nFROM_DATE=1989/04/01\r\nTO_DATE=1997/03/31\r\nTAX_RATE=3\r\n"
         "[2]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
         "[2]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n"
         "[3]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=10\r\n",
         {
             {at(2000, 1, 1), at(1997, 4, 1), 3},
             {at(2014, 5, 1), at(2014, 4, 1), 5},
             {at(1990, 1, 1), at(1997, 4, 1), 4},
         }},
        {"names differing only in case",
         kBase4,
         "[a]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
         "[A]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n",
         {
             {at(2014, 5, 1), at(2014, 5, 1), 4}, // "A" is a second copy of "a": nothing covers May
             {at(2000, 1, 1), at(1997, 4, 1), 4},
         }},
        {"no files at all",
         nullptr,
         nullptr,
         {
             {at(2014, 5, 1, 10, 0), at(2014, 5, 1), -1},
         }},
        {"a tax-rate file without sections",
         kBase8,
         "; nothing\r\nFROM_DATE=2014/04/01\r\n",
         {
             {at(2014, 5, 1), at(2014, 5, 1), 8},
         }},
    };
    return all;
}

class TaxRateTest : public SettingsFixture
{
protected:
    void writeSchedule(const Schedule& schedule)
    {
        // Without a clean folder, a TaxRate.ini from the schedule before would still be found by
        // one that has none.
        QDir(installDir).removeRecursively();
        QDir().mkpath(installDir);
        if (schedule.vorda != nullptr)
            writeInstallFile(QStringLiteral("VORDA.INI"), QString::fromUtf8(schedule.vorda));
        if (schedule.taxRate != nullptr)
            writeInstallFile(QStringLiteral("TaxRate.ini"), QString::fromUtf8(schedule.taxRate));
    }
};

TEST_F(TaxRateTest, RevisionDateAndPreviousRateByRule)
{
    for (const Schedule& schedule : schedules()) {
        writeSchedule(schedule);
        // One object answers all lookups of its schedule, so no answer may depend on the ones
        // asked before.
        const TaxRate rates = Installation::read().taxRate;
        for (const Lookup& lookup : schedule.lookups) {
            const std::string where = std::string(schedule.title) + " on " +
                                      lookup.when.toString(Qt::ISODate).toStdString();
            // The day's midnight is what gets compared with the period ends: for a TO_DATE of
            // 2014/03/31 12:00, 20:00 that evening is still inside, while a FROM_DATE at noon
            // leaves 23:00 on that day uncovered.
            EXPECT_EQ(rates.GetRevisionDate(value(lookup.when)), value(lookup.revision)) << where;
            EXPECT_EQ(rates.GetPreviousRate(value(lookup.when)), lookup.previous) << where;
        }
    }
}

TEST_F(TaxRateTest, LoadsPeriodsInSortedOrder)
{
    writeInstallFile(QStringLiteral("Vorda.ini"), QString::fromUtf8(kBase8));
    writeInstallFile(QStringLiteral("TAXRATE.INI"),
                     QStringLiteral("[9]\r\nTAX_RATE=9\r\n[b]\r\nTAX_RATE=2\r\n"
                                    "[10]\r\nFROM_DATE=2014/04/01 12:00\r\nTO_DATE=2019/09/30\r\n"
                                    "TAX_RATE=10\r\n[A]\r\nTAX_RATE=$1\r\n[C1]\r\nTAX_RATE=x\r\n"));
    const TaxRate rates = Installation::read().taxRate;
    EXPECT_EQ(rates.baseRate(), 8);
    // Order ignores case and goes by characters, not numbers: "10" before "9", and "b" before
    // "C1", which plain byte order would turn round.
    EXPECT_EQ(rates.sectionNames(), QList<QByteArray>({"10", "9", "A", "b", "C1"}));
    ASSERT_EQ(rates.periods().size(), 5u);
    const TAXRATE_T& first = rates.periods()[0];
    EXPECT_EQ(first.FROM_DATE, value(at(2014, 4, 1, 12, 0)));
    EXPECT_EQ(first.TO_DATE, value(at(2019, 9, 30)));
    EXPECT_EQ(first.TAX_RATE, 10);
    // $1 is read as hexadecimal 1, and x, which is no number, as 0.
    const std::vector<qint32> expectedRates = {10, 9, 1, 2, 0};
    // Period 0 has its own dates, checked above; the rest have none and load as 1901/01/01 to
    // 2199/12/31.
    for (size_t i = 1; i < expectedRates.size(); ++i) {
        EXPECT_EQ(rates.periods()[i].TAX_RATE, expectedRates[i]) << i;
        EXPECT_EQ(rates.periods()[i].FROM_DATE, value(at(1901, 1, 1))) << i;
        EXPECT_EQ(rates.periods()[i].TO_DATE, value(at(2199, 12, 31))) << i;
    }
}

TEST_F(TaxRateTest, EmptyRegistryValueUsesTheCurrentFolder)
{
    writeInstallFile(QStringLiteral("VORDA.INI"), QString::fromUtf8(kBase8));
    writeInstallFile(QStringLiteral("TaxRate.ini"), QString::fromUtf8(kExample));
    // An empty string, unlike a value of the wrong type, is accepted: the files are then looked
    // for in the current folder.
    RegFixture::writeInstallDir(registryPath(), QString());
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(installDir));
    const TaxRate rates = Installation::read().taxRate;
    // The current folder belongs to the whole process, so it is put back before the checks; rates
    // already holds what it read.
    QDir::setCurrent(previousFolder);
    EXPECT_EQ(rates.baseRate(), 8);
    EXPECT_EQ(rates.periods().size(), 3u);
    EXPECT_EQ(rates.GetPreviousRate(value(at(2014, 4, 1))), 5);
}

TEST_F(TaxRateTest, FilesAreReadOnceAtConstruction)
{
    writeInstallFile(QStringLiteral("VORDA.INI"), QString::fromUtf8(kBase8));
    writeInstallFile(QStringLiteral("TaxRate.ini"), QString::fromUtf8(kExample));
    const TaxRate rates = Installation::read().taxRate;
    // With the folder gone, right answers can come from memory only.
    QDir(installDir).removeRecursively();
    EXPECT_EQ(rates.baseRate(), 8);
    EXPECT_EQ(rates.GetPreviousRate(value(at(2014, 4, 1))), 5);
}

TEST_F(TaxRateTest, RegistryErrorLeavesTheConstructor)
{
    // A hex value is binary in a registry file, so INSTALLDIR is not a string here either.
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=hex:2f,00")});
    EXPECT_THROW(Installation::read(), AppError);
}

} // namespace
