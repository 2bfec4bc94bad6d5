// The installation as a program reads it at its start: the folder from the registry file, the
// values of the installation settings file, the alias entry.
#include "settings/Installation.h"
#include "NotRegularFiles.h"
#include "SettingsFixture.h"
#include "platform/AppError.h"

#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

class InstallationTest : public SettingsFixture
{
protected:
    // The installation read when the registry names `folder`.
    Installation readFor(const QString& folder) const
    {
        RegFixture::writeInstallDir(registryPath(), folder);
        return Installation::read();
    }
};

TEST_F(InstallationTest, FolderComesFromTheRegistryAsWritten)
{
    EXPECT_EQ(Installation::read().installDir, installDir);
    RegFixture::writeInstallDir(registryPath(), QStringLiteral("C:\\POS\\"));
    EXPECT_EQ(Installation::read().installDir, QStringLiteral("C:\\POS\\"));
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA]")});
    EXPECT_EQ(Installation::read().installDir, QString());
    registry.set(root.filePath(QStringLiteral("absent.reg")).toLocal8Bit());
    EXPECT_EQ(Installation::read().installDir, QString());
}

TEST_F(InstallationTest, FolderOfAnotherTypeRaises)
{
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=hex(7):2f,00,00,00,00,00")});
    EXPECT_THROW(Installation::read(), AppError);
}

TEST_F(InstallationTest, ValuesWithTheirDefaults)
{
    writeInstallFile(QStringLiteral("vorda.ini"),
                     QStringLiteral("[system]\r\nDataDir = \"D:\\POS DATA\\店舗\" \r\n"
                                    "[KIHON]\r\nTAXRATE= 8 \r\n"));
    Installation values = readFor(installDir);
    EXPECT_EQ(values.dataDir, QStringLiteral("D:\\POS DATA\\店舗"));
    EXPECT_EQ(values.taxRateText, QStringLiteral("8"));

    writeInstallFile(QStringLiteral("vorda.ini"), QStringLiteral("[SYSTEM]\r\n[Kihon]\r\n"));
    values = readFor(installDir);
    EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
    EXPECT_EQ(values.taxRateText, QStringLiteral("0"));

    // Present but empty is empty, not the default.
    writeInstallFile(QStringLiteral("vorda.ini"),
                     QStringLiteral("[SYSTEM]\r\nDATADIR=\r\n[Kihon]\r\nTaxRate=\r\n"));
    values = readFor(installDir);
    EXPECT_EQ(values.dataDir, QString());
    EXPECT_EQ(values.taxRateText, QString());

    // The rate text is taken as written, not as a number.
    writeInstallFile(QStringLiteral("vorda.ini"), QStringLiteral("[Kihon]\r\nTaxRate=08.0\r\n"));
    EXPECT_EQ(readFor(installDir).taxRateText, QStringLiteral("08.0"));
}

TEST_F(InstallationTest, MissingFileGivesTheDefaults)
{
    const Installation values = readFor(installDir + QStringLiteral("/none"));
    EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
    EXPECT_EQ(values.taxRateText, QStringLiteral("0"));
}

TEST_F(InstallationTest, EmptyFolderReadsFromTheRoot)
{
    if (QFileInfo::exists(QStringLiteral("/VORDA.INI")) ||
        QFileInfo::exists(QStringLiteral("/vorda.ini")))
        GTEST_SKIP() << "this machine has an installation settings file in its root folder";
    // The current folder holds a file; it must not be the one read.
    writeInstallFile(QStringLiteral("VORDA.INI"), QStringLiteral("[SYSTEM]\r\nDATADIR=cwd\r\n"));
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(installDir));
    const Installation values = readFor(QString());
    QDir::setCurrent(previousFolder);
    EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
}

TEST_F(InstallationTest, NamesItsFilesAndTheGoodsAlias)
{
    const QString data = installDir + QStringLiteral("/DATA");
    writeInstallFile(QStringLiteral("VORDA.INI"),
                     QStringLiteral("[SYSTEM]\r\nDATADIR=") + data + QStringLiteral("\r\n"));
    TestFiles::write(data + QStringLiteral("/Goodsmst.db"), "x");
    RegFixture::writeVersion5(
        registryPath(),
        {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
         QStringLiteral("\"INSTALLDIR\"=\"") + installDir + QStringLiteral("\""),
         QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvanik\\Aliases\\VORDA]"),
         QStringLiteral("\"DRIVER\"=\"PostgreSQL\""),
         QStringLiteral("\"CONNECT\"=\"service=pos\"")});
    const Installation installation = Installation::read();
    EXPECT_EQ(installation.registryPath, registryPath());
    EXPECT_TRUE(installation.dataDirFromSettings);
    EXPECT_EQ(installation.logPath(), installDir + QStringLiteral("/Trelvanik.LOG"));
    EXPECT_EQ(installation.backupRoot(), installDir + QStringLiteral("/PendrikBAK"));
    // The goods master's file is found whatever the case of its name, as every other file.
    EXPECT_EQ(installation.goodsMasterPath(), data + QStringLiteral("/Goodsmst.db"));
    EXPECT_TRUE(installation.goodsAliasIsServer());
    EXPECT_EQ(installation.goodsAlias.connect, QStringLiteral("service=pos"));

    // An alias value of another type is raised when the goods master is asked for, not here.
    RegFixture::writeVersion5(
        registryPath(),
        {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
         QStringLiteral("\"INSTALLDIR\"=\"") + installDir + QStringLiteral("\""),
         QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvanik\\Aliases\\VORDA]"),
         QStringLiteral("\"DRIVER\"=dword:00000001")});
    const Installation odd = Installation::read();
    EXPECT_FALSE(odd.goodsAlias.readError.isEmpty());
    EXPECT_FALSE(readFor(installDir + QStringLiteral("/none")).dataDirFromSettings);
}

TEST_F(InstallationTest, RequireFolderNamesTheRegistryFile)
{
    // Every refusal is a configuration error: the tools tell it from a server out of reach.
    const auto causeOf = [](const Installation& installation) {
        try {
            installation.requireFolder();
        } catch (const AppError& error) {
            EXPECT_EQ(error.error().kind, Error::Kind::Configuration)
                << error.message().toStdString();
            return error.message();
        }
        return QString();
    };
    ASSERT_TRUE(QDir().mkpath(installDir));
    EXPECT_EQ(causeOf(readFor(installDir)), QString());
    EXPECT_TRUE(causeOf(readFor(QString())).contains(registryPath()));
    const QString missing = installDir + QStringLiteral("/none");
    EXPECT_TRUE(causeOf(readFor(missing)).contains(missing));
    // No registry file at all is said as such, not as a value missing from it.
    const QString absent = root.filePath(QStringLiteral("absent.reg"));
    EXPECT_EQ(causeOf(Installation::read(absent)),
              QStringLiteral("レジストリファイル %1 がありません").arg(absent));
}

// A settings file that is a FIFO, a folder or a device reads as a missing one (the defaults), at
// once: the start never waits on it.
TEST_F(InstallationTest, SettingsFileThatIsNoRegularFileReadsAsMissing)
{
    const struct
    {
        const char* file;
        QString path;
        std::function<void(const Installation&)> expectMissing; // what the reading gives then
    } files[] = {
        {"VORDA.INI", installDir + QStringLiteral("/VORDA.INI"),
         [](const Installation& read) {
             EXPECT_EQ(read.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
             EXPECT_EQ(read.taxRateText, QStringLiteral("0"));
             EXPECT_EQ(read.taxRate.baseRate(), -1);
         }},
        {"TaxRate.ini", installDir + QStringLiteral("/TaxRate.ini"),
         [](const Installation& read) {
             EXPECT_TRUE(read.taxRate.periods().empty());
             EXPECT_EQ(read.taxRate.baseRate(), 8); // VORDA.INI is read as usual
         }},
        {"the registry file", registryPath(),
         [](const Installation& read) { EXPECT_EQ(read.installDir, QString()); }},
    };
    for (const auto& file : files) {
        for (const NotRegularFiles::Kind& kind : NotRegularFiles::kinds()) {
            SCOPED_TRACE(std::string(file.file) + " as " + kind.what);
            QDir(root.path()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(installDir));
            RegFixture::writeInstallDir(registryPath(), installDir);
            writeInstallFile(QStringLiteral("VORDA.INI"),
                             QStringLiteral("[Kihon]\r\nTAXRATE=8\r\n"));
            QFile::remove(file.path);
            if (!kind.make(file.path)) {
                std::printf("skipped \"%s\": this machine refused to make it\n", kind.what);
                continue;
            }
            std::optional<Installation> read;
            EXPECT_TRUE(NotRegularFiles::endsWithoutWaiting(file.path, [&read] {
                read.emplace(Installation::read());
            })) << "the reading waited on it";
            if (read)
                file.expectMissing(*read);
        }
    }
}

} // namespace
