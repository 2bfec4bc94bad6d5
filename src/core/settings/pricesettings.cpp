// The shop's pricing settings ([Sougaku] of the installation settings file).
#include "pricesettings.h"

#include "platform/Cp932.h"
#include "platform/IniFile.h"

namespace {

// Only a to z change; everything else stays as written. The second byte of a two-byte
// character is not a letter, so the value is walked a character at a time.
QByteArray toAsciiUpper(QByteArray text)
{
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype width = Cp932::charWidth(text, pos);
        const char c = text.at(pos);
        if (width == 1 && c >= 'a' && c <= 'z')
            text[pos] = static_cast<char>(c - 'a' + 'A');
        pos += width;
    }
    return text;
}

} // namespace

PriceSettings PriceSettings::read(const IniFile& settings)
{
    PriceSettings pricing;
    pricing.sougakuUse = toAsciiUpper(settings.readString("Sougaku", "SougakuUse", "No")) == "YES";
    pricing.useUnitPrice = settings.readInteger("Sougaku", "UseUnitPrice", 0);
    return pricing;
}

QString PriceSettings::GetTitleMark() const
{
    return useUnitPrice == 1 ? QStringLiteral("\u25A0") : QStringLiteral("\u25CF");
}
