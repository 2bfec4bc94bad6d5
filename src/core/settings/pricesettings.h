// The shop's pricing settings ([Sougaku] of the installation settings file), read once with the
// installation and read-only afterwards.
#pragma once

#include <QString>

class IniFile;

struct PriceSettings
{
    bool sougakuUse = false;
    qint32 useUnitPrice = 0;

    // [Sougaku] of `settings`: SougakuUse (default "No"), UseUnitPrice (default 0).
    static PriceSettings read(const IniFile& settings);

    // Total-amount (tax-inclusive) pricing in use: SougakuUse reads "YES" in any ASCII case.
    bool GetSougakuUse() const { return sougakuUse; }
    // UseUnitPrice, unchanged (default 0).
    qint32 GetUseUnitPrice() const { return useUnitPrice; }
    // "■" when UseUnitPrice is exactly 1, otherwise "●".
    QString GetTitleMark() const;
};
