// The shop's pricing settings ([Sougaku] of the installation settings file), loaded on first
// use and read-only afterwards.
#include "pricesettings.h"

#include "InstallationFolder.h"
#include "platform/Cp932.h"
#include "platform/FileLookup.h"
#include "platform/IniFile.h"

namespace {

struct PriceSettings
{
    bool loaded = false;
    bool sougakuUse = false;
    qint32 useUnitPrice = 0;
};

PriceSettings& settings()
{
    static PriceSettings state;
    return state;
}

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

// Reads everything before touching the state, so a failed read leaves it unloaded and the
// next getter tries again.
void ensureLoaded()
{
    PriceSettings& state = settings();
    if (state.loaded)
        return;
    const QString installDir = InstallationFolder::read();
    const IniFile ini(FileLookup::resolveCaseBlind(installDir + QStringLiteral("/Vorda.ini")));
    state.sougakuUse = toAsciiUpper(ini.readString("Sougaku", "SougakuUse", "No")) == "YES";
    state.useUnitPrice = ini.readInteger("Sougaku", "UseUnitPrice", 0);
    state.loaded = true;
}

} // namespace

bool GetSougakuUse()
{
    ensureLoaded();
    return settings().sougakuUse;
}

qint32 GetUseUnitPrice()
{
    ensureLoaded();
    return settings().useUnitPrice;
}

QString GetTitleMark()
{
    return GetUseUnitPrice() == 1 ? QStringLiteral("\u25A0") : QStringLiteral("\u25CF");
}

void ResetPriceSettings()
{
    settings() = PriceSettings{};
}
