// The tax-rate schedule: the rate periods of TaxRate.ini and the base rate of VORDA.INI.
#pragma once

#include "platform/TDateTime.h"

#include <QByteArray>
#include <QList>

#include <vector>

class IniFile;

struct TAXRATE_T
{
    TDateTime FROM_DATE;
    TDateTime TO_DATE;
    qint32 TAX_RATE;
};

class TaxRate
{
public:
    // An empty schedule with no base rate (-1), as missing files give.
    TaxRate() = default;
    // The base rate [Kihon] TAXRATE of the installation settings file `settings` and the rate
    // periods of the tax-rate file at `taxRateFile`; missing files give the defaults.
    static TaxRate load(const IniFile& settings, const QString& taxRateFile);

    // The day from which the program may run, for the day of `when`.
    TDateTime GetRevisionDate(TDateTime when) const;
    // The rate of the period before the one in force on the day of `when`.
    qint32 GetPreviousRate(TDateTime when) const;

    qint32 baseRate() const { return m_baseRate; }
    // The tax-rate file's section names (CP932 bytes), sorted.
    const QList<QByteArray>& sectionNames() const { return m_sectionNames; }
    const std::vector<TAXRATE_T>& periods() const { return m_periods; }

private:
    // Position of the first period covering `day` (both bounds inclusive), or -1.
    qsizetype periodInForce(TDateTime day) const;

    qint32 m_baseRate = -1;
    QList<QByteArray> m_sectionNames;
    std::vector<TAXRATE_T> m_periods; // one per entry of m_sectionNames, same order
};
