// Which goods the restore puts back after real exchange runs: those the run's own record names,
// whatever the length of the installation folder, the runs after it or the turns of the log's
// ring; and no goods at all from a folder whose record is another installation's or another
// folder's, or does not match its backup.
#include "LogLines.h"
#include "PosFixture.h"
#include "TestFiles.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/ExchangeLine.h"
#include "job/GoodsBackup.h"
#include "job/ReplacementJob.h"
#include "job/RunRecord.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "restore/RestoreCommand.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using Prices = std::map<QString, std::pair<qint32, qint32>>;

// Longer than the 47 bytes that leave the backup's start line whole in a log message.
const QString kLongFolder = QStringLiteral("shop-back-office/point-of-sale-installation");
constexpr int kTargets = 100;

QString codeOf(int i)
{
    return QString::number(100000000001LL + i);
}

// 100 targets ("金額１０" below "金額９") and ten goods that are none.
QList<Demo::Goods> shopGoods()
{
    QList<Demo::Goods> goods;
    for (int i = 0; i < kTargets + 10; ++i)
        goods.append({codeOf(i), QStringLiteral("品"), i < kTargets ? 1000 + i : 2000,
                      i < kTargets ? 1020 + i : 1900});
    return goods;
}

Prices pricesOf(const QList<Demo::Goods>& goods)
{
    Prices prices;
    for (const Demo::Goods& g : goods)
        prices[g.code] = {g.price10, g.price9};
    return prices;
}

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

class Shop
{
public:
    explicit Shop(const QString& installName = QStringLiteral("POS"))
        : pos(QDateTime(QDate(2019, 10, 1), QTime(9, 0)), installName)
    {
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(shopGoods());
    }

    // The search and the exchange as the program runs them, a second after the run before; the
    // stamp of the run's backup.
    QString exchange()
    {
        tick();
        auto state = std::make_unique<RunState>();
        state->setInstallation(Installation::read());
        state->setLog(std::make_unique<LogOutPut>(state->installation().logPath()));
        CorrectionSearch search(state->tblGmst(), state->installation().pricing.GetUseUnitPrice(),
                                state->search());
        state->worker().run([&search] { search.run(); });
        auto job = std::make_unique<ReplacementJob>(*state);
        ReplacementJob::Outcome outcome;
        state->worker().run([&] { outcome = job->run(); });
        EXPECT_EQ(outcome.kind, ReplacementJob::Outcome::Kind::Finished)
            << outcome.cause.toStdString();
        return m_now.toString(QStringLiteral("yyyyMMddhhmmss"));
    }

    // trelvanik-restore in this process, a second after the run before, with --yes; without a
    // stamp, the listing.
    Outcome restore(const QString& stamp)
    {
        tick();
        Outcome outcome;
        QString answer;
        QTextStream in(&answer);
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        RestoreCommand command(in, out, err);
        const QStringList arguments =
            stamp.isEmpty()
                ? QStringList{QStringLiteral("trelvanik-restore")}
                : QStringList{QStringLiteral("trelvanik-restore"), QStringLiteral("--yes"), stamp};
        outcome.exitCode = command.run(arguments);
        out.flush();
        err.flush();
        return outcome;
    }

    QString folder(const QString& stamp) const
    {
        return pos.installDir() + QStringLiteral("/PendrikBAK/") + stamp;
    }
    Prices prices() const { return pricesOf(pos.readGoods()); }
    void tick()
    {
        m_now = m_now.addSecs(1);
        Clock::setFixed(m_now);
    }

    PosFixture pos;

private:
    QDateTime m_now = QDateTime(QDate(2019, 10, 1), QTime(9, 0));
};

void copyFolder(const QString& from, const QString& to)
{
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name));
}

// The run's record as an earlier version wrote it: no identity, no stamp, no prices before the
// store, no commit marks.
// The hex of a record's line as an earlier version held it: where today's record names the
// exchange's own line ("="), that line.
QByteArray heldLine(const QList<QByteArray>& fields)
{
    if (fields[8] != "=")
        return fields[8];
    const bool newIs10 = fields[3] == "10";
    const QString& price10 = GoodsMaster::kPrice10Field;
    const QString& price9 = GoodsMaster::kPrice9Field;
    const ExchangeLine exchange(newIs10 ? price10 : price9, newIs10 ? price9 : price10);
    const int after10 = fields[4].toInt();
    const int after9 = fields[5].toInt();
    QByteArray line;
    exchange.append(line, QByteArray::fromHex(fields[1]), newIs10 ? after10 : after9,
                    newIs10 ? after9 : after10);
    return line.toHex();
}

void writeAsEarlierVersion(const QString& folder)
{
    const QString done = folder + QLatin1Char('/') + RunRecord::kDoneFileName;
    QByteArray earlier = "trelvanik journal 1\n";
    for (const QByteArray& line : TestFiles::read(done).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (line.startsWith("R ") && fields.size() == 9)
            earlier += fields.mid(0, 6).join(' ') + ' ' + heldLine(fields) + '\n';
        else if (line.startsWith("E ") || line.startsWith("L "))
            earlier += line + '\n';
    }
    ASSERT_TRUE(QFile::remove(done));
    TestFiles::write(done, earlier);
}

void removeRecord(const QString& folder)
{
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + RunRecord::kDoneFileName));
}

// So many entries that the ring has turned since the run.
void turnTheRing(const Shop& shop)
{
    LogOutPut log(shop.pos.logPath());
    std::vector<LogOutPut::Entry> entries(LogOutPut::kEntryCount + 1, {QByteArray("起動"), 0});
    log.Write(entries);
}

TEST(RestoreChoice, PutsBackWhatTheRunsRecordNamesAndRefusesAFolderThatIsNotThisRunsOwn)
{
    struct Row
    {
        const char* what;
        QString installName;
        // Prepares the shop after its first exchange run (`stamp`); the folder to restore.
        std::function<QString(Shop& shop, const QString& stamp)> then;
        int exitCode;
        QString said; // on standard output (exit 0) or standard error (exit 2)
    };
    const auto laterRun = [](Shop& shop, const QString& stamp) {
        // The POS makes a goods that was no target one; the next run exchanges it alone.
        QList<Demo::Goods> goods = shop.pos.readGoods();
        goods[kTargets + 5].price10 = 1800;
        shop.pos.writeGoods(goods);
        shop.exchange();
        return stamp;
    };
    const auto killedRestore = [](Shop& shop, const QString& stamp) {
        // A restore killed after its own backup: its start line is the last one in the log.
        shop.tick();
        const Installation installation = Installation::read();
        LogOutPut log(installation.logPath());
        EXPECT_TRUE(GoodsBackup::run(installation.installDir, installation.dataDir, log));
        log.Write(QStringLiteral("バックアップ終了"), 0);
        return stamp;
    };
    const auto ringTurned = [](Shop& shop, const QString& stamp) {
        turnTheRing(shop);
        return stamp;
    };
    const auto copiedUnderANewStamp = [](Shop& shop, const QString& stamp) {
        const QString copy = QStringLiteral("20191001100000");
        copyFolder(shop.folder(stamp), shop.folder(copy));
        return copy;
    };
    const auto fromAShopAtTheSameFolder = [](Shop& shop, const QString& stamp) {
        // Another shop, installed at the same folder, ran its own exchange; its backup is copied
        // in here. Its identity is its own.
        QTemporaryDir kept;
        const QString other = kept.path() + QStringLiteral("/other");
        copyFolder(shop.folder(stamp), other);
        EXPECT_TRUE(
            QDir(shop.pos.installDir() + QStringLiteral("/PendrikBAK")).removeRecursively());
        shop.pos.writeGoods(shopGoods());
        shop.exchange();
        copyFolder(other, shop.folder(stamp));
        return stamp;
    };
    const auto fromAnotherShop = [](Shop& shop, const QString&) {
        QString stamp;
        QTemporaryDir kept;
        {
            Shop other; // the registry names the other shop while it lives
            for (int second = 0; second < 10; ++second)
                other.tick();
            stamp = other.exchange();
            copyFolder(other.folder(stamp), kept.path());
        }
        copyFolder(kept.path(), shop.folder(stamp));
        return stamp;
    };
    const auto copyChangedSince = [](Shop& shop, const QString& stamp) {
        QList<Demo::Goods> copy = PosFixture::readGoods(shop.folder(stamp) + "/GOODSMST.DB");
        copy[3].price9 = 5000;
        Demo::writeGoodsMaster(shop.folder(stamp) + "/GOODSMST.DB", copy);
        return stamp;
    };
    const auto earlierJournal = [](Shop& shop, const QString& stamp) {
        writeAsEarlierVersion(shop.folder(stamp));
        return stamp;
    };
    const auto noRecord = [](Shop& shop, const QString& stamp) {
        removeRecord(shop.folder(stamp));
        return stamp;
    };
    const auto noRecordRingTurned = [](Shop& shop, const QString& stamp) {
        removeRecord(shop.folder(stamp));
        turnTheRing(shop);
        return stamp;
    };
    const auto undoneRestore = [](Shop& shop, const QString& stamp) {
        const Outcome first = shop.restore(stamp);
        EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
        EXPECT_EQ(shop.prices(), pricesOf(shopGoods()));
        // The restore's own backup, made a second after the run before.
        const QList<QString> folders =
            QDir(shop.pos.installDir() + QStringLiteral("/PendrikBAK"))
                .entryList({QStringLiteral("2*")}, QDir::Dirs, QDir::Name);
        return folders.last();
    };

    const QString notOurs = QStringLiteral("ほかのインストールのもの");
    const Row rows[] = {
        {"a later run", QStringLiteral("POS"), laterRun, 0, QString()},
        {"a long installation folder, a later run", kLongFolder, laterRun, 0, QString()},
        {"a long installation folder, a restore killed after its own backup", kLongFolder,
         killedRestore, 0, QString()},
        {"the log's ring turned since", QStringLiteral("POS"), ringTurned, 0, QString()},
        {"the folder copied in under a new stamp", QStringLiteral("POS"), copiedUnderANewStamp, 2,
         QStringLiteral("別のバックアップ（")},
        {"the folder of another shop at the same installation folder", QStringLiteral("POS"),
         fromAShopAtTheSameFolder, 2, notOurs},
        {"the folder of another shop", QStringLiteral("POS"), fromAnotherShop, 2, notOurs},
        {"a backup copy that does not hold what the record says", QStringLiteral("POS"),
         copyChangedSince, 2, QStringLiteral("その入れ替えの記録と合いません")},
        {"an earlier version's journal", kLongFolder, earlierJournal, 0,
         QStringLiteral("以前の版の入れ替えの記録")},
        {"no record, the run's start line whole in the log", QStringLiteral("POS"), noRecord, 0,
         QStringLiteral("ログに残るその入れ替えの行と照合しました")},
        {"no record, a long installation folder", kLongFolder, noRecord, 2,
         QStringLiteral("パスが長いため切れていて")},
        {"no record, the log's ring turned since", QStringLiteral("POS"), noRecordRingTurned, 2,
         QStringLiteral("もう残っていない")},
        {"undoing a restore", kLongFolder, undoneRestore, 0, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Shop shop(row.installName);
        const Prices original = shop.prices();
        const QString stamp = shop.exchange();
        const Prices exchanged = shop.prices();
        ASSERT_NE(exchanged, original);
        const QString folder = row.then(shop, stamp);
        const Prices before = shop.prices();
        const int entries = int(LogLines::messages(shop.pos.logPath()).size());

        const Outcome outcome = shop.restore(folder);
        EXPECT_EQ(outcome.exitCode, row.exitCode)
            << outcome.out.toStdString() << outcome.err.toStdString();
        const QString& said = row.exitCode == 2 ? outcome.err : outcome.out;
        EXPECT_TRUE(said.contains(row.said)) << said.toStdString();
        if (row.exitCode == 2) {
            // Refused: nothing changed, nothing logged; the listing shows the folder and why.
            EXPECT_EQ(shop.prices(), before);
            EXPECT_EQ(LogLines::messages(shop.pos.logPath()).size(), entries);
            const Outcome listing = shop.restore(QString());
            EXPECT_EQ(listing.exitCode, 0);
            EXPECT_TRUE(listing.out.contains(
                QRegularExpression(QStringLiteral("\\n  %1 .*戻せません: .*%2")
                                       .arg(folder, QRegularExpression::escape(row.said)))))
                << listing.out.toStdString();
            continue;
        }
        if (folder != stamp) {
            // The restore of the restore's backup puts the exchange back.
            EXPECT_EQ(shop.prices(), exchanged);
            continue;
        }
        // Every goods the run exchanged is back; what a later run did stays.
        Prices expected = original;
        for (const auto& [code, prices] : before) {
            if (exchanged.at(code) == original.at(code))
                expected[code] = prices;
        }
        EXPECT_EQ(shop.prices(), expected);
        EXPECT_TRUE(LogLines::messages(shop.pos.logPath())
                        .contains(QStringLiteral("%1件復元").arg(kTargets)));
    }
}

// The start line of a run on a long installation folder is cut in the log: the lines cannot say
// which run they belong to, which is why the run keeps its own record.
TEST(RestoreChoice, ALongInstallationFolderCutsTheRunsStartLineInTheLog)
{
    Shop shop(kLongFolder);
    const QString stamp = shop.exchange();
    const QByteArray startLine = Cp932::encode(GoodsBackup::startLine(shop.folder(stamp)));
    EXPECT_NE(LogOutPut::storedMessage(startLine), startLine);
}

} // namespace
