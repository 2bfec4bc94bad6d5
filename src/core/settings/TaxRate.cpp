// The tax-rate schedule: the rate periods of TaxRate.ini and the base rate of VORDA.INI.
#include "TaxRate.h"

#include "platform/Cp932.h"
#include "platform/IniFile.h"

#include <QDir>

#include <algorithm>

namespace {

// A period whose FROM_DATE reads as this exact value has no start of its own.
TDateTime openStartDate()
{
    return DateTime::fromDateTime(QDate(1901, 1, 1));
}

TDateTime openEndDate()
{
    return DateTime::fromDateTime(QDate(2199, 12, 31));
}

// Revision date of a schedule whose first periods have no start of their own: the day the
// rate went from 5% to 8%.
TDateTime fixedRevisionDate()
{
    return DateTime::fromDateTime(QDate(2014, 4, 1));
}

bool isOpenStart(const TAXRATE_T& period)
{
    return period.FROM_DATE == openStartDate();
}

// Section names as text without regard to case, not as numbers ("10" before "9"). Qt's
// locale-free case folding keeps the order the same on every machine; names equal but for
// case keep their file order. Each name is decoded once, not at every comparison.
void sortNames(QList<QByteArray>& names)
{
    struct Named
    {
        QString text;
        QByteArray bytes;
    };
    std::vector<Named> named;
    named.reserve(static_cast<size_t>(names.size()));
    for (const QByteArray& name : names)
        named.push_back({Cp932::decode(name), name});
    std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    for (size_t i = 0; i < named.size(); ++i)
        names[static_cast<qsizetype>(i)] = named[i].bytes;
}

TAXRATE_T readPeriod(const IniFile& ini, const QByteArray& section)
{
    TAXRATE_T period;
    period.FROM_DATE = ini.readDateTime(section, "FROM_DATE", openStartDate());
    period.TO_DATE = ini.readDateTime(section, "TO_DATE", openEndDate());
    period.TAX_RATE = ini.readInteger(section, "TAX_RATE", 0);
    return period;
}

} // namespace

TaxRate TaxRate::load(const IniFile& settings, const QString& taxRateFile)
{
    TaxRate schedule;
    schedule.m_baseRate = settings.readInteger("Kihon", "TAXRATE", -1);

    const IniFile rates(taxRateFile);
    schedule.m_sectionNames = rates.sectionNames();
    sortNames(schedule.m_sectionNames);
    schedule.m_periods.reserve(static_cast<size_t>(schedule.m_sectionNames.size()));
    for (const QByteArray& name : schedule.m_sectionNames)
        schedule.m_periods.push_back(readPeriod(rates, name));
    return schedule;
}

qsizetype TaxRate::periodInForce(TDateTime day) const
{
    for (size_t i = 0; i < m_periods.size(); ++i) {
        if (m_periods[i].FROM_DATE <= day && m_periods[i].TO_DATE >= day)
            return static_cast<qsizetype>(i);
    }
    return -1;
}

TDateTime TaxRate::GetRevisionDate(TDateTime when) const
{
    const TDateTime day = DateTime::dateOf(when);
    const qsizetype i = periodInForce(day);
    const qsizetype n = static_cast<qsizetype>(m_periods.size());
    if (i < 0)
        return day;
    if (i == n - 1)
        return m_periods[i].FROM_DATE;
    if (isOpenStart(m_periods[i]))
        return i <= 1 ? fixedRevisionDate() : m_periods[i - 1].FROM_DATE;
    if (isOpenStart(m_periods[i + 1]))
        return m_periods[i].FROM_DATE;
    return m_periods[i + 1].FROM_DATE;
}

qint32 TaxRate::GetPreviousRate(TDateTime when) const
{
    const TDateTime day = DateTime::dateOf(when);
    const qsizetype i = periodInForce(day);
    const qsizetype n = static_cast<qsizetype>(m_periods.size());
    if (i < 0)
        return m_baseRate;
    if (i == 0)
        return m_baseRate;
    if (i == 1 && i != n - 1 && isOpenStart(m_periods[1]))
        return m_baseRate;
    return m_periods[i - 1].TAX_RATE;
}
