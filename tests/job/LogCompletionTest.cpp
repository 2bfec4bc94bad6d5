// The run's record and the completion of the log at the next start: whatever moment a
// kill hit a group, every goods the run exchanged ends with exactly one "入れ替え" line.
#include "job/LogCompletion.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "RunRecords.h"
#include "goods/GoodsMaster.h"
#include "job/RunRecord.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

using Goods = Demo::Goods;

const QString kStamp = QStringLiteral("20191001090000");

QString exchangeLine(const QString& code, qint32 price10, qint32 price9)
{
    return QStringLiteral("商品コード：%1     金額１０：%2     金額９：%3     入れ替え")
        .arg(code)
        .arg(price10)
        .arg(price9);
}

// Eight targets ("金額１０" below "金額９"); one that is no target.
QList<Goods> shopGoods()
{
    QList<Goods> goods;
    for (int i = 0; i < 8; ++i)
        goods.append(
            {QString::number(100000000001LL + i), QStringLiteral("品%1").arg(i), 100 + i, 110 + i});
    goods.append({QStringLiteral("100000000099"), QStringLiteral("対象外"), 500, 400});
    return goods;
}

// A shop whose exchange run has backed up into PendrikBAK/<kStamp> and logged its start.
class Shop
{
public:
    Shop()
    {
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(shopGoods());
        installation = Installation::read();
        folder = installation.backupRoot() + QLatin1Char('/') + kStamp;
        EXPECT_TRUE(QDir().mkpath(folder));
        log = std::make_unique<LogOutPut>(installation.logPath());
        log->Write(QStringLiteral("起動"), 0);
        log->Write(QStringLiteral("バックアップ開始     ") + folder, 0);
        log->Write(QStringLiteral("バックアップ終了"), 0);
        master = pos.goodsMaster();
    }

    // Exchanges `goods` in one group of the goods master and writes the group into `journal`;
    // the group's log lines (CP932), in order.
    std::vector<LogOutPut::Entry> exchangeGroup(RunRecord& journal, const QList<Goods>& goods)
    {
        master->beginGroup();
        std::vector<RunRecord::Record> records;
        std::vector<LogOutPut::Entry> lines;
        for (const Goods& g : goods) {
            EXPECT_EQ(master->exchangePrices(g.code, GoodsMaster::kPrice10Field,
                                             GoodsMaster::kPrice9Field, g.price10, g.price9),
                      StoreResult::Exchanged);
            const QByteArray line = Cp932::encode(exchangeLine(g.code, g.price9, g.price10));
            records.push_back(
                {GoodsKey(g.code), true, g.price9, g.price10, g.price10, g.price9, line});
            lines.push_back({line, 0});
        }
        journalGroup = journal.writeGroup(records);
        return lines;
    }

    int complete()
    {
        master->close();
        return LogCompletion::run(installation, *log, [this]() -> GoodsMaster& { return *master; });
    }

    // How many "入れ替え" lines each code has in the log.
    QHash<QString, int> linesPerCode() const
    {
        QHash<QString, int> count;
        for (const QString& message : LogLines::messages(pos.logPath())) {
            if (message.endsWith(QStringLiteral("入れ替え")))
                ++count[message.mid(6, 12)];
        }
        return count;
    }

    PosFixture pos;
    Installation installation;
    QString folder;
    std::unique_ptr<LogOutPut> log;
    std::unique_ptr<GoodsMaster> master;
    int journalGroup = 0;
};

TEST(LogCompletion, GivesEveryCommittedButUnloggedGoodsItsLineOnceWhateverMomentTheKillHit)
{
    struct Moment
    {
        const char* what;
        bool commit;     // the group's commit happened
        int linesLogged; // of the group's five lines, this many reached the log
        bool noted;      // the "logged" marker was written
        bool marked;     // the commit mark was written
    };
    const Moment moments[] = {
        {"between journal and commit", false, 0, false, false},
        {"between commit and its mark", true, 0, false, false},
        {"between the commit mark and log", true, 0, false, true},
        {"in the middle of the log write, unmarked", true, 2, false, false},
        {"in the middle of the log write", true, 2, false, true},
        {"after the logged marker", true, 5, true, true},
    };
    for (const Moment& m : moments) {
        Shop shop;
        const QList<Goods> goods = shopGoods();
        {
            RunRecords::begin(shop.folder);
            RunRecord journal(shop.folder);
            shop.master->open();
            // An earlier group went through whole.
            const auto first = shop.exchangeGroup(journal, goods.mid(0, 3));
            shop.master->commitGroup();
            shop.log->Write(first);
            journal.markLogged(shop.journalGroup);
            // The group the kill hit.
            const auto second = shop.exchangeGroup(journal, goods.mid(3, 5));
            if (m.commit)
                shop.master->commitGroup();
            else
                shop.master->rollbackGroup();
            if (m.marked)
                journal.markCommitted(shop.journalGroup);
            shop.log->Write(
                std::vector<LogOutPut::Entry>(second.begin(), second.begin() + m.linesLogged));
            if (m.noted)
                journal.markLogged(shop.journalGroup);
            // The kill: the journal is never marked complete.
        }
        // Meanwhile the POS changed the prices of the group's last goods.
        shop.master->close();
        {
            QList<Goods> changed = shop.pos.readGoods();
            for (Goods& g : changed) {
                if (g.code == goods[7].code)
                    g = {g.code, g.name, 300, 250};
            }
            shop.pos.writeGoods(changed);
        }
        const int logLinesBefore = int(LogLines::messages(shop.pos.logPath()).size());

        const int written = shop.complete();

        // Line by line against the goods master.
        const QHash<QString, int> lines = shop.linesPerCode();
        int exchanged = 0;
        for (const Goods& now : shop.pos.readGoods()) {
            const auto before = std::find_if(goods.begin(), goods.end(),
                                             [&](const Goods& g) { return g.code == now.code; });
            ASSERT_NE(before, goods.end());
            const bool isExchanged = now.price10 == before->price9 && now.price9 == before->price10;
            exchanged += isExchanged ? 1 : 0;
            // A goods the POS changed since keeps a line its run had written, and gets one where
            // the group's commit mark says it was exchanged; without the mark the goods master
            // cannot tell.
            const bool changedSince = now.code == goods[7].code;
            const int expected =
                isExchanged ? 1 : (changedSince && (m.linesLogged == 5 || m.marked) ? 1 : 0);
            EXPECT_EQ(lines.value(now.code), expected) << m.what << " " << now.code.toStdString();
        }
        EXPECT_EQ(exchanged, m.commit ? 7 : 3) << m.what;
        const int expectedWritten = m.noted ? 0 : m.commit ? (m.marked ? 5 : 4) - m.linesLogged : 0;
        EXPECT_EQ(written, expectedWritten) << m.what;
        EXPECT_EQ(LogLines::messages(shop.pos.logPath()).size(), logLinesBefore + expectedWritten)
            << m.what;
        // The completed lines are the run's own text, each a plain entry.
        for (const LogLines::Entry& entry : LogLines::read(shop.pos.logPath()).mid(logLinesBefore))
            EXPECT_EQ(entry.tag, QString()) << m.what;

        // The journal is done: the next start writes nothing.
        EXPECT_FALSE(QFile::exists(shop.folder + QStringLiteral("/trelvanik.journal"))) << m.what;
        EXPECT_TRUE(QFile::exists(shop.folder + QStringLiteral("/trelvanik.journal.done")))
            << m.what;
        EXPECT_EQ(shop.complete(), 0) << m.what;
        EXPECT_EQ(shop.linesPerCode(), lines) << m.what;
    }
}

TEST(LogCompletion, ATornGroupEndOrABrokenTailNeverCountsAsACommittedGroup)
{
    Shop shop;
    const QList<Goods> goods = shopGoods();
    {
        RunRecords::begin(shop.folder);
        RunRecord journal(shop.folder);
        shop.master->open();
        shop.exchangeGroup(journal, goods.mid(0, 2));
        shop.master->commitGroup();
    }
    // A record whose group end never reached the disk, then a torn line.
    QFile file(shop.folder + QStringLiteral("/trelvanik.journal"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("R " + goods[5].code.toUtf8().toHex() + " t 10 115 105 105 115 " +
               Cp932::encode(exchangeLine(goods[5].code, 115, 105)).toHex() + "\nE 2");
    file.close();
    // Even were that record's goods exchanged, a group without its end never committed.
    shop.master->exchangePrices(goods[5].code, GoodsMaster::kPrice10Field,
                                GoodsMaster::kPrice9Field, goods[5].price10, goods[5].price9);

    EXPECT_EQ(shop.complete(), 2);
    const QHash<QString, int> lines = shop.linesPerCode();
    EXPECT_EQ(lines.value(goods[0].code), 1);
    EXPECT_EQ(lines.value(goods[1].code), 1);
    EXPECT_EQ(lines.size(), 2);
}

TEST(LogCompletion, LeavesTheJournalWhenTheGoodsMasterFailsOrAnotherRunHoldsTheLock)
{
    const QList<Goods> goods = shopGoods();
    {
        Shop shop;
        {
            RunRecords::begin(shop.folder);
            RunRecord journal(shop.folder);
            shop.master->open();
            shop.exchangeGroup(journal, goods.mid(0, 2));
            shop.master->commitGroup();
        }
        // Another run holds the installation: its journal may be its own.
        Result<std::unique_ptr<RunLock>> other = RunLock::tryAcquire(shop.installation.logPath());
        ASSERT_TRUE(other);
        EXPECT_EQ(shop.complete(), 0);
        EXPECT_TRUE(QFile::exists(shop.folder + QStringLiteral("/trelvanik.journal")));
        EXPECT_TRUE(shop.linesPerCode().isEmpty());
        other->reset();

        // The goods master has gone: one level-2 line, the journal kept for a later start.
        shop.master->close();
        ASSERT_TRUE(QFile::remove(shop.pos.goodsPath()));
        EXPECT_EQ(shop.complete(), 0);
        EXPECT_TRUE(QFile::exists(shop.folder + QStringLiteral("/trelvanik.journal")));
        const QList<LogLines::Entry> entries = LogLines::read(shop.pos.logPath());
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
        EXPECT_TRUE(entries.last().message.startsWith(QStringLiteral("ログを補完できません: ")))
            << entries.last().message.toStdString();
        EXPECT_TRUE(shop.linesPerCode().isEmpty());
    }
}

TEST(LogCompletion, FindsGoodsWhoseCodeIsNoValidTextByTheirStoredBytesAndStorageClass)
{
    Shop shop;
    const QByteArray rawText("10000000000\xff", 12);
    const QByteArray blob("10000000000\xfe", 12);
    shop.master.reset();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "odd");
        db.setDatabaseName(shop.pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.prepare(QStringLiteral(
            "INSERT INTO GOODSMST (\"商品コード\", \"商品名\", \"金額１０\", \"金額９\") "
            "VALUES (CAST(? AS TEXT), '生', 100, 110), (?, '塊', 200, 220)")));
        query.addBindValue(rawText);
        query.addBindValue(blob);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("odd");
    shop.master = shop.pos.goodsMaster();

    struct Odd
    {
        QByteArray bytes;
        bool isBlob;
        qint32 price10;
        qint32 price9;
    };
    const QList<Odd> odd = {{rawText, false, 100, 110}, {blob, true, 200, 220}};
    {
        RunRecords::begin(shop.folder);
        RunRecord journal(shop.folder);
        shop.master->open();
        shop.master->beginGroup();
        std::vector<RunRecord::Record> records;
        for (const Odd& goods : odd) {
            const GoodsKey key(goods.bytes,
                               goods.isBlob ? GoodsKey::Stored::Blob : GoodsKey::Stored::RawText);
            ASSERT_EQ(shop.master->exchangePrices(key, GoodsMaster::kPrice10Field,
                                                  GoodsMaster::kPrice9Field, goods.price10,
                                                  goods.price9),
                      StoreResult::Exchanged);
            const QByteArray line = Cp932::encode(
                exchangeLine(QString::fromUtf8(goods.bytes), goods.price9, goods.price10));
            records.push_back(
                {key, true, goods.price9, goods.price10, goods.price10, goods.price9, line});
        }
        journal.writeGroup(records);
        shop.master->commitGroup();
    }
    // Killed before the group's lines reached the log: the next start finds both goods.
    EXPECT_EQ(shop.complete(), 2);
    EXPECT_EQ(LogLines::messages(shop.pos.logPath()).filter(QStringLiteral("入れ替え")).size(), 2);
}

TEST(RunRecord, IsNeverWrittenThroughALinkInTheBackupFolder)
{
    Shop shop;
    const QString elsewhere = shop.pos.installDir() + QStringLiteral("/elsewhere");
    QFile::link(elsewhere, shop.folder + QStringLiteral("/trelvanik.journal"));
    EXPECT_FALSE(RunRecord::create(shop.folder, kStamp, "0123456789abcdef0123456789abcdef"));
    EXPECT_THROW(RunRecord journal(shop.folder), AppError);
    EXPECT_FALSE(QFile::exists(elsewhere));
}

} // namespace
