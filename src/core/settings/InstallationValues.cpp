// The main window's own read of the installation settings file.
#include "InstallationValues.h"

#include "platform/Cp932.h"
#include "platform/FileLookup.h"
#include "platform/IniFile.h"

InstallationValues readInstallationValues(const QString& installDir)
{
    // The folder is taken as read: an empty one puts the file at the root.
    const IniFile ini(FileLookup::resolveCaseBlind(installDir + QStringLiteral("/VORDA.INI")));
    InstallationValues values;
    // Both are decoded here, where they leave the file: one becomes a folder name, the other
    // is shown on screen.
    values.dataDir = Cp932::decode(ini.readString("SYSTEM", "DATADIR", "C:\\VORDA\\DATA"));
    values.taxRateText = Cp932::decode(ini.readString("Kihon", "TaxRate", "0"));
    return values;
}
