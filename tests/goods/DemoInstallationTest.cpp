// The demo POS installation maker, read back through the readers the program itself uses.
#include "DemoInstallation.h"
#include "GoodsFile.h"
#include "TestFiles.h"
#include "goods/GoodsAlias.h"
#include "goods/SqliteGoodsMaster.h"
#include "platform/Cp932.h"
#include "platform/IniFile.h"
#include "platform/RegistryFile.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The path carries no root key, as RegistryFile is asked for it. In the file itself the same key
// stands under HKEY_LOCAL_MACHINE.
const QString kVordaKey = QStringLiteral("SOFTWARE\\VELMORA\\VORDA");

// The embedded goods master of a data folder, as the alias gives it.
std::unique_ptr<GoodsMaster> goodsMasterIn(const QString& dataDir)
{
    // Only the data folder is filled in. The other fields keep their defaults, and with these
    // goodsMasterFor gives the embedded master.
    Installation installation;
    installation.dataDir = dataDir;
    return goodsMasterFor(installation);
}

// The result of one walk: the codes in the order they were met, which the order test depends on,
// and the number of targets among them.
struct Visited
{
    QStringList codes;
    int targets = 0;
};

// What the search would see: the walk from "100000000000" and its targets at UseUnitPrice 0.
Visited walkAll(const QString& dataDir)
{
    Visited visited;
    // The walk is declared inside the loop and so ends before the master it reads from.
    auto goods = goodsMasterIn(dataDir);
    goods->open();
    for (auto walk = goods->walkFrom(QStringLiteral("100000000000")); !walk->atEnd();
         walk->next()) {
        visited.codes.append(walk->current().code);
        // The comparison is strict, so goods with two equal prices are not counted.
        visited.targets += walk->current().price10 < walk->current().price9 ? 1 : 0;
    }
    return visited;
}

// Checks the file twice: through the reader the program uses, then as raw bytes, because a writer
// and a reader with the same mistake would still agree with each other.
TEST(DemoInstallation, RegistryFileNamesTheInstallationFolder)
{
    QTemporaryDir dir;
    const QString regPath = dir.path() + QStringLiteral("/hklm.reg");
    // The second folder has blanks, quotes, a backslash and Japanese letters. Quotes and
    // backslashes are escaped in a .reg file, so the path comes back unchanged only when writing
    // and reading treat them alike.
    for (const QString& installDir :
         {QStringLiteral("/tmp/x/demo"), QStringLiteral("/tmp/a \"quoted\" \\ name/デモ")}) {
        Demo::writeRegistryFile(regPath, installDir);
        EXPECT_EQ(RegistryFile(regPath).readString(kVordaKey, QStringLiteral("INSTALLDIR")),
                  installDir);
    }

    // Written again with a plain path, so that the expected text below needs no escapes in the
    // value.
    Demo::writeRegistryFile(regPath, QStringLiteral("/tmp/x/demo"));
    const QByteArray bytes = TestFiles::read(regPath);
    // FF FE is the byte order mark of UTF-16 little endian. It is skipped before decoding, and the
    // remaining bytes are halved into code units: a file of 102 bytes gives 50.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]\r\n\"INSTALLDIR\"=\"/tmp/x/demo\"\r\n")));
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n")));
}

// Reads every part of a made installation back: the registry file, both INI files, the goods
// master and the menu.
TEST(DemoInstallation, WholeInstallationReadsBackAsAsked)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/demo");
    Demo::Options options;
    options.goodsCount = 200;
    options.targetPercent = 5;
    const QString regPath = Demo::createInstallation(folder, options);
    EXPECT_EQ(regPath, folder + QStringLiteral("/hklm.reg"));
    EXPECT_EQ(RegistryFile(regPath).readString(kVordaKey, QStringLiteral("INSTALLDIR")), folder);

    const QByteArray vordaBytes = TestFiles::read(folder + QStringLiteral("/VORDA.INI"));
    EXPECT_EQ(vordaBytes.count('\n'), vordaBytes.count("\r\n"));
    const IniFile vorda(folder + QStringLiteral("/VORDA.INI"));
    const QString dataDir = folder + QStringLiteral("/DATA");
    // The INI reader gives raw bytes, so a path must be decoded from CP932 before it is compared.
    EXPECT_EQ(Cp932::decode(vorda.readString("SYSTEM", "DATADIR", {})), dataDir);
    EXPECT_EQ(vorda.readString("Kihon", "TaxRate", {}), "10");
    // The key is written TAXRATE here and TaxRate above, and both must find the same entry. The
    // default of -1 cannot be taken for a rate that was read.
    EXPECT_EQ(vorda.readInteger("Kihon", "TAXRATE", -1), 10);
    EXPECT_EQ(vorda.readString("Sougaku", "SougakuUse", {}), "YES");
    EXPECT_EQ(vorda.readInteger("Sougaku", "UseUnitPrice", -1), 0);

    const IniFile rates(folder + QStringLiteral("/TaxRate.ini"));
    EXPECT_EQ(rates.sectionNames(), QList<QByteArray>({"1", "2", "3", "4"}));
    // Given as the default for a missing date. The last period has no end, so its TO_DATE must
    // come back as this value.
    const TDateTime none = -1;
    const struct
    {
        QByteArray section;
        QDate from, to;
        qint32 rate;
    } periods[] = {{"1", {1989, 4, 1}, {1997, 3, 31}, 3},
                   {"2", {1997, 4, 1}, {2014, 3, 31}, 5},
                   {"3", {2014, 4, 1}, {2019, 9, 30}, 8},
                   {"4", {2019, 10, 1}, {}, 10}};
    // A period whose end is an invalid QDate, as {} gives, is expected to have no TO_DATE.
    for (const auto& p : periods) {
        EXPECT_EQ(rates.readDateTime(p.section, "FROM_DATE", none), DateTime::fromDateTime(p.from));
        EXPECT_EQ(rates.readDateTime(p.section, "TO_DATE", none),
                  p.to.isValid() ? DateTime::fromDateTime(p.to) : none);
        EXPECT_EQ(rates.readInteger(p.section, "TAX_RATE", -1), p.rate);
    }

    // 200 numbered goods, 5% of them targets, and the one past "999999999999".
    auto goods = goodsMasterIn(dataDir);
    goods->open();
    // The count stops at "999999999999" and gives 200. The walk below has no upper end and also
    // meets the goods past it, hence 201.
    EXPECT_EQ(goods->countCodes(QStringLiteral("100000000000"), QStringLiteral("999999999999")),
              200);
    // These two codes are in the file but sort before "100000000000", so neither the count nor the
    // walk includes them.
    EXPECT_TRUE(goods->find(QStringLiteral("10")).has_value());
    EXPECT_TRUE(goods->find(QStringLiteral("000000000123")).has_value());
    goods->close();
    const Visited visited = walkAll(dataDir);
    EXPECT_EQ(visited.codes.size(), 201);
    // 5% of 200 is 10, so the goods past the numbered range is not a target here.
    EXPECT_EQ(visited.targets, 10);
    EXPECT_TRUE(visited.codes.last() > QStringLiteral("999999999999"));

    GoodsFile menu(dataDir + QStringLiteral("/GOODSMENU.DB"));
    QSqlQuery menuRows(menu.database());
    ASSERT_TRUE(menuRows.exec(QStringLiteral("SELECT COUNT(*) FROM \"GOODSMENU\"")));
    ASSERT_TRUE(menuRows.next());
    EXPECT_GT(menuRows.value(0).toInt(), 0);
}

// Works on the list makeGoods returns, with no files involved.
TEST(DemoInstallation, GoodsArePlausibleAndRepeatableForASeed)
{
    Demo::Options options;
    options.goodsCount = 500;
    options.targetPercent = 10;
    const QList<Demo::Goods> goods = Demo::makeGoods(options);
    // 500 numbered goods, two with codes below "100000000000" and one past "999999999999".
    ASSERT_EQ(goods.size(), 503);
    int targets = 0;
    for (const Demo::Goods& g : goods) {
        EXPECT_FALSE(g.name.isEmpty());
        EXPECT_GT(g.price9, 0);
        // The prices always differ, so no goods sits on the border between target and non-target.
        EXPECT_NE(g.price10, g.price9) << g.code.toStdString();
        if (g.code >= QStringLiteral("100000000000") && g.price10 < g.price9)
            ++targets;
    }
    EXPECT_EQ(targets, 50);
    // Made again with the same options, seed included, and so the same goods must stand at the
    // same place.
    EXPECT_EQ(Demo::makeGoods(options).at(77).name, goods.at(77).name);
    EXPECT_EQ(Demo::makeGoods(options).at(77).price9, goods.at(77).price9);

    options.allTargets = true;
    int allTargets = 0;
    for (const Demo::Goods& g : Demo::makeGoods(options))
        allTargets += g.code >= QStringLiteral("100000000000") && g.price10 < g.price9 ? 1 : 0;
    // With allTargets the goods past the numbered range counts too: 500 + 1. The two low codes are
    // kept out by the comparison.
    EXPECT_EQ(allTargets, 501);
}

// Checks that the walk sorts by code itself and does not lean on the order in which the rows were
// stored.
TEST(DemoInstallation, RandomOrderStoresRowsOutOfCodeOrderButWalksInOrder)
{
    QTemporaryDir dir;
    Demo::Options options;
    options.goodsCount = 300;
    options.randomOrder = true;
    // A fixed seed gives the same shuffle on every run, so the check that the stored order is
    // unsorted cannot fail by chance.
    options.seed = 7;
    Demo::createInstallation(dir.path(), options);
    const QString dataDir = dir.path() + QStringLiteral("/DATA");
    {
        // The block closes this connection before walkAll opens the file through the goods master.
        GoodsFile file(dataDir + QStringLiteral("/GOODSMST.DB"));
        const QStringList stored = file.codesInStorageOrder();
        QStringList sorted = stored;
        sorted.sort();
        EXPECT_EQ(stored.size(), 303);
        EXPECT_NE(stored, sorted);
    }
    QStringList walked = walkAll(dataDir).codes;
    QStringList sorted = walked;
    sorted.sort();
    EXPECT_EQ(walked, sorted);
    // Two fewer than the 303 stored rows, since the walk starts after the two low codes.
    EXPECT_EQ(walked.size(), 301);
}

} // namespace
