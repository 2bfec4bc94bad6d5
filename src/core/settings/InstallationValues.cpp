// The main window's own read of the installation settings file.
#include "InstallationValues.h"

#include "platform/FileLookup.h"
#include "platform/IniFile.h"

InstallationValues readInstallationValues(const QString& installDir)
{
    // The folder is taken as read: an empty one puts the file at the root.
    const IniFile ini(FileLookup::resolveCaseBlind(installDir + QStringLiteral("/VORDA.INI")));
    InstallationValues values;
    values.dataDir = ini.readString(QStringLiteral("SYSTEM"), QStringLiteral("DATADIR"),
                                    QStringLiteral("C:\\VORDA\\DATA"));
    values.taxRateText =
        ini.readString(QStringLiteral("Kihon"), QStringLiteral("TaxRate"), QStringLiteral("0"));
    return values;
}
