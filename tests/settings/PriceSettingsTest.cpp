// The pricing settings module: what [Sougaku] gives, and when it is read.
#include "settings/pricesettings.h"
#include "SettingsFixture.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include <QFileInfo>

namespace {

// Checks how the installation file and the registry turn into pricing settings. Each case writes a
// file into the temporary installation folder, then calls pricing(), which reads the installation
// anew, so a test may change the file or the registry between two calls and see the difference.
// The fixture's registry file leads the reader to that folder; the last two tests point away from
// it or spoil its value.
class PriceSettingsTest : public SettingsFixture
{
protected:
    // A fresh run over a file whose [Sougaku] section holds `lines`.
    void loadWith(const QString& lines)
    {
        // Each entry in `lines` has to bring its own line ending, since nothing is added after it.
        writeInstallFile(QStringLiteral("VORDA.INI"),
                         QStringLiteral("[SYSTEM]\r\nDATADIR=D\r\n[Sougaku]\r\n") + lines);
    }
    static PriceSettings pricing() { return Installation::read().pricing; }
};

const QString kBlack = QStringLiteral("■");
const QString kWhite = QStringLiteral("●");

TEST_F(PriceSettingsTest, SougakuUseIsYesInAnyAsciiCase)
{
    // Case, outer spaces and quotes don't matter, but what is left has to be the whole word: Y, 1
    // and YES! give false, and so do full-width letters.
    const std::pair<const char*, bool> cases[] = {
        {"SougakuUse=YES\r\n", true},    {"SougakuUse=yes\r\n", true},
        {"sougakuuse=Yes\r\n", true},    {"SougakuUse=\"yEs\"\r\n", true},
        {"SougakuUse = YES \r\n", true}, {"SougakuUse=No\r\n", false},
        {"SougakuUse=Y\r\n", false},     {"SougakuUse=1\r\n", false},
        {"SougakuUse=YES!\r\n", false},  {"SougakuUse=ＹＥＳ\r\n", false},
        {"SougakuUse=\r\n", false},      {"Other=YES\r\n", false},
    };
    for (const auto& [lines, expected] : cases) {
        loadWith(QString::fromUtf8(lines));
        EXPECT_EQ(pricing().GetSougakuUse(), expected) << lines;
    }
}

TEST_F(PriceSettingsTest, UnitPriceOneGivesTheBlackSquare)
{
    // The forms 0x1 and $1 count as 1 and text that is no number gives 0. The mark turns on
    // equality with 1, so 2 and -1 keep their value yet give kWhite.
    const std::tuple<const char*, qint32, QString> cases[] = {
        {"UseUnitPrice=1", 1, kBlack},   {"UseUnitPrice=0x1", 1, kBlack},
        {"UseUnitPrice=$1", 1, kBlack},  {"useunitprice='1'", 1, kBlack},
        {"UseUnitPrice=0", 0, kWhite},   {"UseUnitPrice=2", 2, kWhite},
        {"UseUnitPrice=-1", -1, kWhite}, {"UseUnitPrice=abc", 0, kWhite},
        {"UseUnitPrice=", 0, kWhite},    {"SougakuUse=YES", 0, kWhite},
    };
    for (const auto& [line, value, mark] : cases) {
        loadWith(QString::fromUtf8(line) + QStringLiteral("\r\n"));
        EXPECT_EQ(pricing().GetTitleMark(), mark) << line;
        EXPECT_EQ(pricing().GetUseUnitPrice(), value) << line;
    }
}

TEST_F(PriceSettingsTest, TheFileIsFoundWhateverTheCaseOfItsName)
{
    writeInstallFile(QStringLiteral("vorda.INI"),
                     QStringLiteral("[SOUGAKU]\r\nSOUGAKUUSE=yes\r\nUSEUNITPRICE=1\r\n"));
    EXPECT_TRUE(pricing().GetSougakuUse());
    EXPECT_EQ(pricing().GetTitleMark(), kBlack);
}

TEST_F(PriceSettingsTest, NoRegistryAndNoFileGiveTheDefaults)
{
    if (QFileInfo::exists(QStringLiteral("/Vorda.ini")) ||
        QFileInfo::exists(QStringLiteral("/VORDA.INI")))
        GTEST_SKIP() << "this machine has an installation settings file in its root folder";
    // SetUp has already written hklm.reg, so the variable is pointed at a file that does not
    // exist.
    registry.set(root.filePath(QStringLiteral("absent.reg")).toLocal8Bit());
    EXPECT_FALSE(pricing().GetSougakuUse());
    EXPECT_EQ(pricing().GetUseUnitPrice(), 0);
    EXPECT_EQ(pricing().GetTitleMark(), kWhite);
}

TEST_F(PriceSettingsTest, AWrongRegistryTypeRaises)
{
    writeInstallFile(QStringLiteral("VORDA.INI"),
                     QStringLiteral("[Sougaku]\r\nSougakuUse=YES\r\nUseUnitPrice=1\r\n"));
    // The settings file is valid, so the error can come from the registry value alone.
    RegFixture::writeVersion5(registryPath(),
                              {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=dword:00000001")});
    try {
        pricing();
        ADD_FAILURE() << "no error for a dword INSTALLDIR";
    } catch (const AppError& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral(
                "レジストリの値 INSTALLDIR のデータ型が正しくありません（文字列ではありません）"));
    }

    // A string value again: the earlier error must not stick to later reads.
    RegFixture::writeInstallDir(registryPath(), installDir);
    EXPECT_TRUE(pricing().GetSougakuUse());
    EXPECT_EQ(pricing().GetTitleMark(), kBlack);
}

} // namespace
