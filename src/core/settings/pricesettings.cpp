// The shop's pricing settings ([Sougaku] of the installation settings file), loaded on first
// use and read-only afterwards.
#include "pricesettings.h"

#include "InstallationFolder.h"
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

// Only a to z change; everything else, two-byte characters included, stays as written.
QString toAsciiUpper(QString text)
{
    for (QChar& c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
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
    const QString sougaku = QStringLiteral("Sougaku");
    const QString use = ini.readString(sougaku, QStringLiteral("SougakuUse"), QStringLiteral("No"));
    state.sougakuUse = toAsciiUpper(use) == QLatin1String("YES");
    state.useUnitPrice = ini.readInteger(sougaku, QStringLiteral("UseUnitPrice"), 0);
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
