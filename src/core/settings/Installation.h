// Everything the program takes from the POS installation, read once where a program starts and
// handed to whatever needs a piece of it: nothing reads the registry file or VORDA.INI again.
#pragma once

#include "settings/TaxRate.h"
#include "settings/pricesettings.h"

#include <QString>
#include <QStringList>

// What the machine's registry says of a database alias: which engine holds it and where. An
// empty driver is the embedded file in the data folder.
struct AliasEntry
{
    QString name; // "VORDA"
    QString driver;
    QString connect;
    QString table;
    // How long one call of the goods master may last, in seconds; 0: the program's default.
    int timeoutSeconds = 0;
    // A value of the alias's key that could not be read (a value of another type than text):
    // raised when the goods master is first asked for, as a missing alias would be.
    QString readError;
};

class Installation
{
public:
    // The names the POS and this program give their files and folders, each said once here.
    static inline const QString kRegistryKey = QStringLiteral("SOFTWARE\\VELMORA\\VORDA");
    static inline const QString kInstallDirValue = QStringLiteral("INSTALLDIR");
    static inline const QString kSettingsFileName = QStringLiteral("VORDA.INI");
    static inline const QString kTaxRateFileName = QStringLiteral("TaxRate.ini");
    static inline const QString kLogFileName = QStringLiteral("Trelvanik.LOG");
    static inline const QString kBackupFolderName = QStringLiteral("PendrikBAK");
    static inline const QString kGoodsAlias = QStringLiteral("VORDA");
    static inline const QString kGoodsMasterFileName = QStringLiteral("GOODSMST.DB");
    static inline const QString kServerSnapshotFileName = QStringLiteral("VORDA_GOODSMST.sqlite");
    // Below HKEY_LOCAL_MACHINE; the alias name follows ("...\Aliases\VORDA").
    static inline const QString kAliasKeyPrefix = QStringLiteral("SOFTWARE\\Trelvanik\\Aliases\\");
    static inline const QString kAliasDriverValue = QStringLiteral("DRIVER");
    static inline const QString kAliasConnectValue = QStringLiteral("CONNECT");
    static inline const QString kAliasTableValue = QStringLiteral("TABLE");
    static inline const QString kAliasTimeoutValue = QStringLiteral("TIMEOUT");
    // The engines an alias entry may name; no driver at all is the embedded file.
    static inline const QString kSqliteDriver = QStringLiteral("SQLITE");
    static inline const QString kPostgresDriver = QStringLiteral("POSTGRESQL");
    static inline const QString kDefaultDataDir = QStringLiteral("C:\\VORDA\\DATA");

    // Reads the machine's registry file (RegistryFile::defaultPath()), then the settings files
    // of the folder it names. Missing values take the program's defaults. Raises AppError only
    // for INSTALLDIR of another type than text, before anything else is read.
    static Installation read();
    // The same from a given registry file.
    static Installation read(const QString& registryPath);

    // Where an example registry file is installed with the program, for the warning's reader.
    static inline const QString kExampleRegistryFile =
        QStringLiteral("/usr/share/doc/trelvanik/examples/hklm.reg");

    QString registryPath; // the registry file read
    bool registryFound = false;
    QString installDir;               // INSTALLDIR; empty when missing
    bool installDirExists = false;    // INSTALLDIR names a folder that exists
    QString dataDir;                  // [SYSTEM] DATADIR of VORDA.INI, default "C:\VORDA\DATA"
    bool dataDirFromSettings = false; // DATADIR was written in VORDA.INI
    QString taxRateText;              // [Kihon] TaxRate as text, exactly as written, default "0"
    PriceSettings pricing;
    TaxRate taxRate;
    AliasEntry goodsAlias;

    // installDir + "/Trelvanik.LOG". Empty (no log at all) when INSTALLDIR names no folder
    // that exists: the log is never made anywhere else.
    QString logPath() const;
    // installDir + "/PendrikBAK".
    QString backupRoot() const;
    // The embedded goods master's file, dataDir + "/GOODSMST.DB", the name matched without
    // regard to case.
    QString goodsMasterPath() const;
    bool goodsAliasIsServer() const;

    // What keeps the program from finding the POS, one line each in Japanese: no registry file,
    // no INSTALLDIR, a folder INSTALLDIR names that does not exist, a data folder that does not
    // exist. Empty when everything is found.
    QStringList problems() const;
    // Where the data folder came from, for messages: "VORDA.INI の DATADIR" or "既定値".
    QString dataDirSource() const;

    // For programs that have nothing to do without an installation (the command-line tools):
    // raises AppError (a configuration error) naming the registry file when that file is
    // missing, when INSTALLDIR is missing or when it names no folder.
    void requireFolder() const;
};
