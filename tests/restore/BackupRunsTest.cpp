// What the restore tells of each backup before anything changes: how many goods its run
// exchanged, how many a restore would put back now, and the state of each of the run's goods;
// a backup it would refuse, or cannot read, with why.
#include "RestoreFixture.h"

#include "TestFiles.h"
#include "goods/GoodsMaster.h"
#include "restore/BackupRuns.h"
#include "settings/Installation.h"

#include <QDir>

#include <optional>

namespace {

using State = RunGoods::State;

struct Case
{
    const char* what;
    const char* code;
    std::pair<qint32, qint32> backup;
    std::optional<std::pair<qint32, qint32>> now; // none: removed since
    std::optional<State> state;                   // none: not among the run's goods shown
    bool exchanged;                               // counted as exchanged by the run
};

// The run exchanged every target of the backup ("金額１０" below "金額９").
const Case kCases[] = {
    {"exchanged, untouched since",
     "100000000001",
     {1030, 1050},
     {{1050, 1030}},
     State::PutBack,
     true},
    {"exchanged, edited since", "100000000002", {2160, 2200}, {{2500, 2160}}, State::Changed, true},
    {"exchanged, removed since", "100000000003", {540, 550}, std::nullopt, State::Missing, true},
    {"exchanged, put back since", "100000000004", {98, 100}, {{98, 100}}, std::nullopt, true},
    {"no target, untouched", "100000000005", {800, 780}, {{800, 780}}, std::nullopt, false},
    {"no target, edited since", "100000000006", {700, 680}, {{710, 680}}, std::nullopt, false},
};

class BackupRunsTest : public RestoreFixture
{
public:
    void SetUp() override
    {
        QList<Demo::Goods> backup;
        QList<Demo::Goods> now;
        for (const Case& c : kCases) {
            const QString code = QString::fromLatin1(c.code);
            backup.append({code, QStringLiteral("前の名前"), c.backup.first, c.backup.second});
            if (c.now)
                now.append(
                    {code, QStringLiteral("商品") + code.right(1), c.now->first, c.now->second});
        }
        writeBackup(backup);
        pos.writeGoods(now);
    }

    std::vector<BackupRun> readAll()
    {
        const Installation installation = Installation::read();
        const std::unique_ptr<GoodsMaster> goods = pos.goodsMaster();
        goods->open();
        BackupRuns runs(installation, *goods);
        return runs.readAll();
    }
};

TEST_F(BackupRunsTest, CountsTheRunsGoodsAndTellsTheStateOfEachWithItsNameAndPricesNow)
{
    const std::vector<BackupRun> runs = readAll();
    ASSERT_EQ(runs.size(), 1u);
    const BackupRun& run = runs[0];
    ASSERT_TRUE(run.usable()) << run.reason.toStdString();
    EXPECT_EQ(run.time(), QStringLiteral("2019/10/01 09:00:00"));
    EXPECT_EQ(run.source, RecordedRun::Source::Record);

    qint64 exchanged = 0;
    std::vector<const Case*> shown;
    for (const Case& c : kCases) {
        exchanged += c.exchanged;
        if (c.state)
            shown.push_back(&c);
    }
    EXPECT_EQ(run.exchanged, exchanged);
    EXPECT_EQ(run.restorable, 1);
    ASSERT_EQ(run.goods.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const Case& c = *shown[i];
        const RunGoods& goods = run.goods[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(goods.code, QString::fromLatin1(c.code));
        EXPECT_EQ(goods.state, *c.state);
        if (c.now) {
            // The name and the prices the goods master holds now; the new rate in "金額１０".
            EXPECT_EQ(goods.name, QStringLiteral("商品") + goods.code.right(1));
            EXPECT_EQ(goods.newPrice, c.now->first);
            EXPECT_EQ(goods.oldPrice, c.now->second);
        } else {
            EXPECT_EQ(goods.name, QStringLiteral("前の名前"));
            EXPECT_FALSE(goods.newPrice);
            EXPECT_FALSE(goods.oldPrice);
        }
        EXPECT_EQ(goods.backup.price10, c.backup.first);
        EXPECT_EQ(goods.backup.price9, c.backup.second);
    }
    EXPECT_EQ(RunGoods::stateText(State::PutBack), QStringLiteral("戻す"));
    EXPECT_EQ(RunGoods::stateText(State::Changed), QStringLiteral("変更あり"));
    EXPECT_EQ(RunGoods::stateText(State::Missing), QStringLiteral("該当なし"));
}

TEST_F(BackupRunsTest, TheCommandLineListsTheSameCountOfGoodsToPutBack)
{
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("  20191001090000  2019/10/01 09:00:00  1\n")))
        << outcome.out.toStdString();
}

TEST_F(BackupRunsTest, ABackupRefusedOrUnreadableComesWithWhyAndHidesNoOther)
{
    // Newest first: a goods master the engine cannot read, a record of another folder, a
    // backup of an earlier version whose run the log no longer holds, then the run's own.
    QDir().mkpath(backupDir(QStringLiteral("20191004090000")));
    TestFiles::write(backupDir(QStringLiteral("20191004090000")) + QStringLiteral("/GOODSMST.DB"),
                     QByteArray(4096, 'x'));
    QDir().mkpath(backupDir(QStringLiteral("20191003090000")));
    for (const QString& file : QDir(backupDir()).entryList(QDir::Files))
        ASSERT_TRUE(
            QFile::copy(backupDir() + QLatin1Char('/') + file,
                        backupDir(QStringLiteral("20191003090000")) + QLatin1Char('/') + file));
    writeBackupWithoutRecord({{QStringLiteral("100000000001"), QStringLiteral("品"), 1030, 1050}},
                             QStringLiteral("20191002090000"));

    const std::vector<BackupRun> runs = readAll();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].status, BackupRun::Status::Unreadable);
    EXPECT_TRUE(runs[0].reason.contains(QStringLiteral("GOODSMST.DB")))
        << runs[0].reason.toStdString();
    EXPECT_EQ(runs[1].status, BackupRun::Status::Refused);
    EXPECT_TRUE(runs[1].reason.startsWith(QStringLiteral("入れ替えの記録は別のバックアップ")))
        << runs[1].reason.toStdString();
    EXPECT_EQ(runs[2].status, BackupRun::Status::Refused);
    EXPECT_TRUE(runs[2].reason.contains(QStringLiteral("ログにもその入れ替えの開始の行")))
        << runs[2].reason.toStdString();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(runs[i].usable());
        EXPECT_TRUE(runs[i].goods.empty());
        EXPECT_EQ(runs[i].restorable, 0);
    }
    EXPECT_TRUE(runs[3].usable());
    EXPECT_EQ(runs[3].restorable, 1);
}

} // namespace
