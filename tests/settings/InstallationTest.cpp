// The main window's reads: the installation folder and the installation settings file.
#include "NotRegularFiles.h"
#include "SettingsFixture.h"
#include "platform/AppError.h"
#include "settings/InstallationFolder.h"
#include "settings/InstallationValues.h"
#include "settings/TaxRate.h"

#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

class InstallationTest : public SettingsFixture
{
};

TEST_F(InstallationTest, FolderComesFromTheRegistryAsWritten)
{
    EXPECT_EQ(InstallationFolder::read(), installDir);
    RegFixture::writeInstallDir(registryPath(), QStringLiteral("C:\\POS\\"));
    EXPECT_EQ(InstallationFolder::read(), QStringLiteral("C:\\POS\\"));
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA]")});
    EXPECT_EQ(InstallationFolder::read(), QString());
    registry.set(root.filePath(QStringLiteral("absent.reg")).toLocal8Bit());
    EXPECT_EQ(InstallationFolder::read(), QString());
}

TEST_F(InstallationTest, FolderOfAnotherTypeRaises)
{
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=hex(7):2f,00,00,00,00,00")});
    EXPECT_THROW(InstallationFolder::read(), AppError);
}

TEST_F(InstallationTest, ValuesWithTheirDefaults)
{
    writeInstallFile(QStringLiteral("vorda.ini"),
                     QStringLiteral("[system]\r\nDataDir = \"D:\\POS DATA\\店舗\" \r\n"
                                    "[KIHON]\r\nTAXRATE= 8 \r\n"));
    InstallationValues values = readInstallationValues(installDir);
    EXPECT_EQ(values.dataDir, QStringLiteral("D:\\POS DATA\\店舗"));
    EXPECT_EQ(values.taxRateText, QStringLiteral("8"));

    writeInstallFile(QStringLiteral("vorda.ini"), QStringLiteral("[SYSTEM]\r\n[Kihon]\r\n"));
    values = readInstallationValues(installDir);
    EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
    EXPECT_EQ(values.taxRateText, QStringLiteral("0"));

    // Present but empty is empty, not the default.
    writeInstallFile(QStringLiteral("vorda.ini"),
                     QStringLiteral("[SYSTEM]\r\nDATADIR=\r\n[Kihon]\r\nTaxRate=\r\n"));
    values = readInstallationValues(installDir);
    EXPECT_EQ(values.dataDir, QString());
    EXPECT_EQ(values.taxRateText, QString());

    // The rate text is taken as written, not as a number.
    writeInstallFile(QStringLiteral("vorda.ini"), QStringLiteral("[Kihon]\r\nTaxRate=08.0\r\n"));
    EXPECT_EQ(readInstallationValues(installDir).taxRateText, QStringLiteral("08.0"));
}

TEST_F(InstallationTest, MissingFileGivesTheDefaults)
{
    const InstallationValues values = readInstallationValues(installDir + QStringLiteral("/none"));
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
    const InstallationValues values = readInstallationValues(QString());
    QDir::setCurrent(previousFolder);
    EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
}

// A settings file that is a FIFO, a folder or a device reads as a missing one (the defaults), at
// once: the start never waits on it.
TEST_F(InstallationTest, SettingsFileThatIsNoRegularFileReadsAsMissing)
{
    const struct
    {
        const char* file;
        QString path;
        std::function<void()> expectMissing; // what its reader gives then
    } files[] = {
        {"VORDA.INI", installDir + QStringLiteral("/VORDA.INI"),
         [this] {
             const InstallationValues values = readInstallationValues(installDir);
             EXPECT_EQ(values.dataDir, QStringLiteral("C:\\VORDA\\DATA"));
             EXPECT_EQ(values.taxRateText, QStringLiteral("0"));
         }},
        {"TaxRate.ini", installDir + QStringLiteral("/TaxRate.ini"),
         [] {
             const TaxRate rates;
             EXPECT_TRUE(rates.periods().empty());
             EXPECT_EQ(rates.baseRate(), 8); // VORDA.INI is read as usual
         }},
        {"the registry file", registryPath(),
         [] { EXPECT_EQ(InstallationFolder::read(), QString()); }},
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
            EXPECT_TRUE(NotRegularFiles::endsWithoutWaiting(file.path, file.expectMissing))
                << "the reader waited on it";
        }
    }
}

} // namespace
