// Everything the program takes from the POS installation, read once.
#include "Installation.h"

#include "platform/AppError.h"
#include "platform/Cp932.h"
#include "platform/FileLookup.h"
#include "platform/IniFile.h"
#include "platform/RegistryFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Gathers what the registry says of one alias without letting an AppError out: the message goes
// into readError instead, so the rest of the installation still loads and the failure can be
// raised later.
AliasEntry readAlias(const RegistryFile& registry, const QString& alias)
{
    AliasEntry entry;
    entry.name = alias;
    const QString key = Installation::kAliasKeyPrefix + alias;
    // The order of the reads decides what survives a failure. If CONNECT cannot be read, the
    // driver is already in the entry and goodsAliasIsServer() still answers by it, while the table
    // stays empty and the timeout stays 0.
    try {
        entry.driver = registry.readString(key, Installation::kAliasDriverValue).trimmed();
        entry.connect = registry.readString(key, Installation::kAliasConnectValue);
        entry.table = registry.readString(key, Installation::kAliasTableValue);
        const QString timeout =
            registry.readString(key, Installation::kAliasTimeoutValue).trimmed();
        if (!timeout.isEmpty()) {
            bool number = false;
            const int seconds = timeout.toInt(&number);
            // "90" gives 90 seconds. "0", "-5", "1.5" and "86401" all end in readError, with
            // timeoutSeconds left at 0.
            if (!number || seconds <= 0 || seconds > 24 * 3600)
                entry.readError =
                    QStringLiteral("データベース別名 %1 の %2 は 1 から 86400 までの秒数で"
                                   "はありません: %3")
                        .arg(alias, Installation::kAliasTimeoutValue, timeout);
            else
                entry.timeoutSeconds = seconds;
        }
    } catch (const AppError& error) {
        entry.readError = error.message();
    }
    return entry;
}

} // namespace

Installation Installation::read()
{
    return read(RegistryFile::defaultPath());
}

Installation Installation::read(const QString& registryPath)
{
    const RegistryFile registry(registryPath);
    Installation installation;
    installation.registryPath = registryPath;
    // Kept apart from an empty INSTALLDIR so that problems() and requireFolder() can tell a
    // missing registry file from a missing value.
    installation.registryFound = QFileInfo(registryPath).isFile();
    // An INSTALLDIR that is not text raises AppError out of read(), unlike the alias values, whose
    // failures readAlias() keeps.
    installation.installDir = registry.readString(kRegistryKey, kInstallDirValue);
    installation.installDirExists =
        !installation.installDir.isEmpty() && QFileInfo(installation.installDir).isDir();

    // The folder is taken as read: an empty one puts the settings file at the root.
    const IniFile ini(FileLookup::resolveCaseBlind(installation.installDir + QLatin1Char('/') +
                                                   kSettingsFileName));
    // Both are decoded here, where they leave the file: one becomes a folder name, the other
    // is shown on screen.
    // A value read never holds a NUL (it ends the value), so this default tells a missing key.
    const QByteArray missing(1, '\0');
    const QByteArray dataDir = ini.readString("SYSTEM", "DATADIR", missing);
    // A line "DATADIR=" with nothing after it counts as written: dataDir becomes empty and this
    // flag true. With no such key the flag is false and the default folder is used.
    installation.dataDirFromSettings = dataDir != missing;
    installation.dataDir =
        installation.dataDirFromSettings ? Cp932::decode(dataDir) : kDefaultDataDir;
    installation.taxRateText = Cp932::decode(ini.readString("Kihon", "TaxRate", "0"));
    installation.pricing = PriceSettings::read(ini);

    // The schedule looks in the current folder when no installation folder is known, for its
    // base rate too.
    if (installation.installDir.isEmpty()) {
        // With no INSTALLDIR the two reads part ways: DATADIR and the pricing came from the
        // settings file at the root above, the schedule comes from the current folder.
        const QString folder = QDir::currentPath() + QLatin1Char('/');
        installation.taxRate =
            TaxRate::load(IniFile(FileLookup::resolveCaseBlind(folder + kSettingsFileName)),
                          FileLookup::resolveCaseBlind(folder + kTaxRateFileName));
    } else {
        // The settings file already open is used again, so the base rate comes from the same file
        // as DATADIR and the pricing.
        installation.taxRate =
            TaxRate::load(ini, FileLookup::resolveCaseBlind(installation.installDir +
                                                            QLatin1Char('/') + kTaxRateFileName));
    }

    installation.goodsAlias = readAlias(registry, kGoodsAlias);
    return installation;
}

// Relies on installDirExists as found by read(); the disk is not asked again.
QString Installation::logPath() const
{
    if (!installDirExists)
        return {};
    return installDir + QLatin1Char('/') + kLogFileName;
}

// The first three causes exclude one another, since each makes sense only once the one before is
// ruled out. The data folder is tested independently, so the list holds two lines at most. A
// server alias needs no data folder, so that test is skipped for it.
QStringList Installation::problems() const
{
    QStringList lines;
    if (!registryFound)
        lines.append(QStringLiteral("レジストリファイル %1 がありません").arg(registryPath));
    else if (installDir.isEmpty())
        lines.append(QStringLiteral("レジストリファイル %1 に HKEY_LOCAL_MACHINE\\%2 の %3 が"
                                    "ありません")
                         .arg(registryPath, kRegistryKey, kInstallDirValue));
    else if (!installDirExists)
        lines.append(QStringLiteral("%1 が指すフォルダ %2 がありません（レジストリファイル %3）")
                         .arg(kInstallDirValue, installDir, registryPath));
    // An empty DATADIR puts the goods files at the root, as an empty folder does everywhere.
    if (!goodsAliasIsServer() &&
        !QFileInfo(dataDir.isEmpty() ? QStringLiteral("/") : dataDir).isDir())
        lines.append(
            QStringLiteral("データフォルダ %1 がありません（%2）").arg(dataDir, dataDirSource()));
    return lines;
}

QString Installation::dataDirSource() const
{
    return dataDirFromSettings ? kSettingsFileName + QStringLiteral(" の DATADIR")
                               : QStringLiteral("既定値");
}

// Joins the names without testing the folder, unlike logPath(): an empty installDir gives
// "/PendrikBAK".
QString Installation::backupRoot() const
{
    return installDir + QLatin1Char('/') + kBackupFolderName;
}

// The match is made on disk at each call. It does not look at the alias, so the path means
// something only when goodsAliasIsServer() is false.
QString Installation::goodsMasterPath() const
{
    return FileLookup::resolveCaseBlind(dataDir + QLatin1Char('/') + kGoodsMasterFileName);
}

// "postgresql" matches too. An empty driver, "SQLITE" and an unknown name all give false, so
// problems() checks the data folder for each of them.
bool Installation::goodsAliasIsServer() const
{
    return goodsAlias.driver.compare(kPostgresDriver, Qt::CaseInsensitive) == 0;
}

// Stops at the first cause, tested from the registry file inwards, so the message names the root
// of the trouble. Unlike problems() it also tests read permission and leaves the data folder out.
void Installation::requireFolder() const
{
    const auto configuration = [](const QString& cause) {
        return AppError(Error{Error::Kind::Configuration, cause, {}});
    };
    if (!registryFound)
        throw configuration(QStringLiteral("レジストリファイル %1 がありません").arg(registryPath));
    // Comes before the INSTALLDIR test so that a file without read permission is reported as that
    // and not as a missing value.
    if (!QFileInfo(registryPath).isReadable())
        throw configuration(
            QStringLiteral("レジストリファイル %1 を読む権限がありません").arg(registryPath));
    if (installDir.isEmpty())
        throw configuration(QStringLiteral("POS のインストールフォルダがわかりません: レジストリ "
                                           "%1 に HKEY_LOCAL_MACHINE\\%2 の %3 がありません")
                                .arg(registryPath, kRegistryKey, kInstallDirValue));
    // Asks the disk again instead of using installDirExists, so a folder removed since read() is
    // noticed.
    if (!QFileInfo(installDir).isDir())
        throw configuration(QStringLiteral("POS のインストールフォルダ %1 がありません（レジストリ "
                                           "%2 の %3）")
                                .arg(installDir, registryPath, kInstallDirValue));
}
