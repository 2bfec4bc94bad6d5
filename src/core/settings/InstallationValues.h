// The main window's own read of the installation settings file.
#pragma once

#include <QString>

struct InstallationValues
{
    QString dataDir;     // [SYSTEM] DATADIR, default "C:\VORDA\DATA"
    QString taxRateText; // [Kihon] TaxRate as text, exactly as written, default "0"
};

// Opens installDir + "/VORDA.INI" (name matched without regard to case), reads, closes.
InstallationValues readInstallationValues(const QString& installDir);
