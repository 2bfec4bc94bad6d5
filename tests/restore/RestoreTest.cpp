// The restore in this process over real goods masters and logs: which goods it puts back, which
// it leaves alone and lists, what it logs, and that a dry run, a second run or a run refused by
// the lock changes nothing.
#include "RestoreFixture.h"

#include "GoodsFile.h"
#include "Guards.h"
#include "LogLines.h"
#include "TestFiles.h"
#include "goods/SqliteGoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/ReplacementJob.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"
#include "restore/BackupFolders.h"
#include "restore/BackupGoods.h"
#include "restore/GoodsRestore.h"
#include "restore/RecordedRun.h"
#include "settings/Installation.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <optional>

namespace {

// Restored: a target of the run (a code the search visits, "金額１０" below "金額９") holding
// the backup's prices exchanged. Changed and Missing: targets left alone. Other: no target,
// holding other prices than the backup's or gone: none of the run's doing.
enum class Kind { Restored, Unchanged, Changed, Missing, Other };

struct Case
{
    const char* what;
    const char* code;
    std::pair<qint32, qint32> backup;
    std::optional<std::pair<qint32, qint32>> now; // none: no longer in the goods master
    Kind kind;
};

// Codes in byte order, so that the log's order is the table's within each kind.
const Case kCases[] = {
    {"exchanged, outside the search's code range: no target",
     "000000000123",
     {200, 300},
     {{300, 200}},
     Kind::Other},
    {"exchanged and untouched since", "100000000001", {1030, 1050}, {{1050, 1030}}, Kind::Restored},
    {"never exchanged, untouched", "100000000002", {2200, 2160}, {{2200, 2160}}, Kind::Unchanged},
    {"two equal prices", "100000000003", {500, 500}, {{500, 500}}, Kind::Unchanged},
    {"exchanged, then a price edited", "100000000004", {1030, 1050}, {{1100, 1030}}, Kind::Changed},
    {"edited to one of the exchanged prices",
     "100000000005",
     {1030, 1050},
     {{1050, 1050}},
     Kind::Changed},
    {"never exchanged, edited since", "100000000006", {800, 780}, {{850, 780}}, Kind::Other},
    {"removed since", "100000000007", {700, 720}, std::nullopt, Kind::Missing},
    {"holds the backup's prices exchanged, but was no target",
     "100000000008",
     {900, 800},
     {{800, 900}},
     Kind::Other},
    {"no target, removed since", "100000000009", {720, 700}, std::nullopt, Kind::Other},
    {"exchanged and untouched since, another",
     "100000000010",
     {300, 310},
     {{310, 300}},
     Kind::Restored},
    {"exchanged, code of a width the POS also uses",
     "2000001",
     {98, 100},
     {{100, 98}},
     Kind::Restored},
};

// A goods added after the backup: not the backup's business.
const Demo::Goods kAddedSince{QStringLiteral("100000000099"), QStringLiteral("新商品"), 10, 20};

QList<Demo::Goods> backupGoods()
{
    QList<Demo::Goods> goods;
    for (const Case& c : kCases)
        goods.append(
            {QString::fromLatin1(c.code), QStringLiteral("商品"), c.backup.first, c.backup.second});
    return goods;
}

QList<Demo::Goods> currentGoods()
{
    QList<Demo::Goods> goods;
    for (const Case& c : kCases) {
        if (c.now)
            goods.append(
                {QString::fromLatin1(c.code), QStringLiteral("商品"), c.now->first, c.now->second});
    }
    goods.append(kAddedSince);
    return goods;
}

QString restoredLine(const char* code, std::pair<qint32, qint32> prices)
{
    return QStringLiteral("商品コード：%1     金額１０：%2     金額９：%3     戻し")
        .arg(QString::fromLatin1(code))
        .arg(prices.first)
        .arg(prices.second);
}

class Restore : public RestoreFixture
{
public:
    void SetUp() override
    {
        writeBackup(backupGoods());
        pos.writeGoods(currentGoods());
    }

    // Runs `sql` on the goods master (or another SQLite file) through a connection of its own.
    void change(const QString& sql, const QString& path = QString())
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path.isEmpty() ? pos.goodsPath() : path);
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

TEST_F(Restore, PutsBackTheRunsTargetsLeavesTheOthersAndListsTheTargetsLeftAlone)
{
    const Outcome outcome = run({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();

    const Prices after = prices();
    QStringList restoredLines;
    int changed = 0;
    int missing = 0;
    int others = 0;
    for (const Case& c : kCases) {
        const QString code = QString::fromLatin1(c.code);
        SCOPED_TRACE(c.what);
        const bool listed = outcome.out.contains(QRegularExpression(
            QStringLiteral("\n  %1 +%2 +%3").arg(code).arg(c.backup.first).arg(c.backup.second)));
        switch (c.kind) {
        case Kind::Restored:
            EXPECT_EQ(after.at(code), c.backup);
            restoredLines.append(restoredLine(c.code, c.backup));
            break;
        case Kind::Unchanged:
            EXPECT_EQ(after.at(code), *c.now);
            break;
        case Kind::Changed:
            EXPECT_EQ(after.at(code), *c.now);
            ++changed;
            // Listed with the backup's prices and the ones it holds now.
            EXPECT_TRUE(
                outcome.out.contains(QRegularExpression(QStringLiteral("%1 +%2 +%3 +%4 +%5\n")
                                                            .arg(code)
                                                            .arg(c.backup.first)
                                                            .arg(c.backup.second)
                                                            .arg(c.now->first)
                                                            .arg(c.now->second))))
                << outcome.out.toStdString();
            break;
        case Kind::Missing:
            EXPECT_EQ(after.count(code), 0u);
            ++missing;
            EXPECT_TRUE(listed) << outcome.out.toStdString();
            break;
        case Kind::Other:
            EXPECT_EQ(after.count(code), c.now ? 1u : 0u);
            if (c.now) {
                EXPECT_EQ(after.at(code), *c.now);
            }
            ++others;
            // Counted, listed only with --verbose.
            EXPECT_FALSE(listed) << outcome.out.toStdString();
            break;
        }
    }
    EXPECT_EQ(after.at(kAddedSince.code), std::pair(kAddedSince.price10, kAddedSince.price9));

    // The goods files as they were are backed up first, into a folder of their own.
    const QList<BackupFolders::Folder> folders = BackupFolders::list(pos.installDir());
    ASSERT_EQ(folders.size(), 2);
    EXPECT_NE(folders[0].stamp, QString::fromLatin1(kStamp));
    EXPECT_EQ(pricesOf(PosFixture::readGoods(folders[0].path + QStringLiteral("/GOODSMST.DB"))),
              pricesOf(currentGoods()));

    // The goods left alone in one line, however many there are.
    QStringList expectedLog{QStringLiteral("バックアップ開始     ") + folders[0].path,
                            QStringLiteral("バックアップ終了"),
                            QStringLiteral("復元開始     ") + backupDir()};
    expectedLog += restoredLines;
    const QString leftAlone =
        QStringLiteral("戻さず %1件（変更あり %2、該当なし %3、記録なし 0、対象外 %4）")
            .arg(changed + missing + others)
            .arg(changed)
            .arg(missing)
            .arg(others);
    expectedLog.append(leftAlone);
    expectedLog.append(QStringLiteral("%1件復元").arg(restoredLines.size()));
    EXPECT_EQ(logMessages(), expectedLog);
    for (const LogLines::Entry& entry : LogLines::read(pos.logPath()))
        EXPECT_EQ(entry.tag, entry.message == leftAlone ? "[ERR]" : "")
            << entry.message.toStdString();

    // --verbose lists every goods left alone.
    const Outcome verbose = run(
        {QStringLiteral("--dry-run"), QStringLiteral("--verbose"), QString::fromLatin1(kStamp)});
    for (const Case& c : kCases) {
        if (c.kind != Kind::Other)
            continue;
        EXPECT_TRUE(verbose.out.contains(QRegularExpression(
            QStringLiteral("\n  %1 +%2 +%3").arg(c.code).arg(c.backup.first).arg(c.backup.second))))
            << c.what << verbose.out.toStdString();
    }
}

// An empty price is put back empty; the guard still reads an empty field as 0, as the search
// and the exchange read it, so only what is stored back differs.
TEST_F(Restore, AnEmptyPriceInTheBackupIsPutBackEmpty)
{
    struct EmptyCase
    {
        const char* what;
        QVariantList backup; // 金額１０, 金額９ as stored; QVariant(): empty
        QVariantList now;
        QVariantList after;
    };
    const QVariant empty;
    const EmptyCase cases[] = {
        {"empty 金額１０, exchanged to 0", {empty, 1050}, {1050, 0}, {empty, 1050}},
        {"empty 金額９ in the backup: no target, so left as it is",
         {1030, empty},
         {empty, 1030},
         {empty, 1030}},
        {"empty 金額９ after the exchange, the new-rate one empty in the backup",
         {empty, 1030},
         {1030, empty},
         {empty, 1030}},
        {"both empty, never exchanged: left as it is", {empty, empty}, {0, 0}, {0, 0}},
        {"empty 金額１０, edited since: left alone", {empty, 1050}, {1050, 5}, {1050, 5}},
    };
    const QString code = QStringLiteral("100000000001");
    const QString set = QStringLiteral(
        "UPDATE \"GOODSMST\" SET \"金額１０\" = ?, \"金額９\" = ? WHERE \"商品コード\" = ?");
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeBackup(backupGoods());
        pos.writeGoods(currentGoods());
        GoodsFile(backupDir() + QStringLiteral("/GOODSMST.DB"))
            .exec(set, c.backup + QVariantList{code});
        recordTargets();
        GoodsFile(pos.goodsPath()).exec(set, c.now + QVariantList{code});

        const Outcome outcome = run({QString::fromLatin1(kStamp)});
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString(); // the table's other goods
        EXPECT_EQ(GoodsFile(pos.goodsPath()).prices(code), c.after);
        QDir(backupDir()).removeRecursively();
    }
}

TEST_F(Restore, ASecondRestoreChangesNoGoods)
{
    ASSERT_EQ(run({QString::fromLatin1(kStamp)}).exitCode, 1);
    const QByteArray master = TestFiles::read(pos.goodsPath());
    const int entries = logMessages().size();

    const Outcome again = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(again.exitCode, 1); // the changed and the missing goods are still left alone
    EXPECT_EQ(TestFiles::read(pos.goodsPath()), master);
    const QStringList lines = logMessages().mid(entries);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("復元開始     ") + backupDir());
    EXPECT_EQ(lines.last(), QStringLiteral("0件復元"));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("戻し")));
}

TEST_F(Restore, EverythingRestoredGivesExitCodeZeroAlsoTheSecondTime)
{
    QList<Demo::Goods> now;
    QList<Demo::Goods> backup;
    for (const Case& c : kCases) {
        if (c.kind != Kind::Restored && c.kind != Kind::Unchanged)
            continue;
        backup.append({QString::fromLatin1(c.code), QString(), c.backup.first, c.backup.second});
        now.append({QString::fromLatin1(c.code), QString(), c.now->first, c.now->second});
    }
    writeBackup(backup);
    pos.writeGoods(now);

    EXPECT_EQ(run({QString::fromLatin1(kStamp)}).exitCode, 0);
    EXPECT_EQ(prices(), pricesOf(backup));
    EXPECT_EQ(run({backupDir()}).exitCode, 0); // the folder's path names it as well
    EXPECT_EQ(prices(), pricesOf(backup));
}

// Goods that were no target of the run, whatever they hold now, are none of its doing: left
// alone, counted, and no error of the restore.
TEST_F(Restore, GoodsThatWereNoTargetAreLeftAloneWithoutAnError)
{
    writeBackup({{QStringLiteral("100000000001"), QString(), 1030, 1050},
                 {QStringLiteral("100000000008"), QString(), 900, 800}});
    pos.writeGoods({{QStringLiteral("100000000001"), QString(), 1050, 1030},
                    {QStringLiteral("100000000008"), QString(), 800, 900}});
    const Outcome outcome = run({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out.toStdString();
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
    EXPECT_EQ(prices().at(QStringLiteral("100000000008")), std::pair(800, 900));
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[entries.size() - 2].message,
              QStringLiteral("戻さず 1件（変更あり 0、該当なし 0、記録なし 0、対象外 1）"));
    EXPECT_EQ(entries[entries.size() - 2].tag, QString());
}

TEST_F(Restore, DryRunSaysWhatItWouldDoAndChangesNothing)
{
    for (const bool logExists : {false, true}) {
        SCOPED_TRACE(logExists ? "with a log" : "without a log");
        if (logExists)
            LogOutPut(pos.logPath()).Write(QStringLiteral("起動"), 0);
        const QByteArray master = TestFiles::read(pos.goodsPath());
        const QByteArray log = TestFiles::read(pos.logPath());

        const Outcome outcome = run({QStringLiteral("--dry-run"), QString::fromLatin1(kStamp)});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(TestFiles::read(pos.goodsPath()), master);
        EXPECT_EQ(QFile::exists(pos.logPath()), logExists);
        EXPECT_EQ(TestFiles::read(pos.logPath()), log);
        for (const Case& c : kCases) {
            if (c.kind != Kind::Restored)
                continue;
            EXPECT_TRUE(
                outcome.out.contains(QRegularExpression(QStringLiteral("%1 +%2 +%3\n")
                                                            .arg(QString::fromLatin1(c.code))
                                                            .arg(c.backup.first)
                                                            .arg(c.backup.second))))
                << c.what;
        }
    }
}

TEST_F(Restore, RefusedWhileAnotherRunHoldsTheInstallation)
{
    Result<std::unique_ptr<RunLock>> held = RunLock::tryAcquire(pos.logPath());
    ASSERT_TRUE(held) << held.error().text().toStdString();
    const QByteArray master = TestFiles::read(pos.goodsPath());
    const QByteArray log = TestFiles::read(pos.logPath());

    const Outcome refused = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("実行中"))) << refused.err.toStdString();
    EXPECT_EQ(TestFiles::read(pos.goodsPath()), master);
    EXPECT_EQ(TestFiles::read(pos.logPath()), log);

    // A dry run changes nothing, so it goes ahead beside a run.
    EXPECT_EQ(run({QStringLiteral("--dry-run"), QString::fromLatin1(kStamp)}).exitCode, 1);

    held->reset();
    EXPECT_EQ(run({QString::fromLatin1(kStamp)}).exitCode, 1);
    EXPECT_NE(TestFiles::read(pos.goodsPath()), master);
}

TEST_F(Restore, AGoodsMasterLockedByAnotherProgramIsAnErrorAndChangesNothing)
{
    const ShortLockWait lockWait;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        const Outcome outcome = run({QString::fromLatin1(kStamp)});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.err.contains(pos.goodsPath())) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("ロック"))) << outcome.err.toStdString();
        query.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(prices(), pricesOf(currentGoods()));
    EXPECT_TRUE(logMessages().isEmpty());
}

// A backup of a version that kept no record of its run: while the run's first line stands
// whole in the log, its "入れ替え" lines say which goods it exchanged; a target holding the
// backup's prices exchanged that they do not name was exchanged by someone else and is left
// alone.
TEST_F(Restore, WithoutARecordWhileTheRunIsInTheLogOnlyTheGoodsItsLinesNameArePutBack)
{
    dropRecord();
    {
        LogOutPut log(pos.logPath());
        log.Write(QStringLiteral("起動"), 0);
        log.Write(QStringLiteral("バックアップ開始     ") + backupDir(), 0);
        log.Write(QStringLiteral("バックアップ終了"), 0);
        log.Write(QStringLiteral("商品コード：100000000001     金額１０：1050     金額９：1030     "
                                 "入れ替え"),
                  0);
        // A line of the same goods with other prices names another exchange.
        log.Write(QStringLiteral("商品コード：100000000010     金額１０：999     金額９：300     "
                                 "入れ替え"),
                  0);
        log.Write(
            QStringLiteral("商品コード：2000001     金額１０：100     金額９：98     入れ替え"), 0);
    }
    const Outcome outcome = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString(); // the changed and missing
    const Prices after = prices();
    EXPECT_EQ(after.at(QStringLiteral("100000000001")), std::pair(1030, 1050));
    EXPECT_EQ(after.at(QStringLiteral("2000001")), std::pair(98, 100));
    EXPECT_EQ(after.at(QStringLiteral("100000000010")), std::pair(310, 300));
    EXPECT_TRUE(logMessages().contains(
        QStringLiteral("戻さず 8件（変更あり 2、該当なし 1、記録なし 1、対象外 4）")))
        << logMessages().join('\n').toStdString();
    EXPECT_FALSE(outcome.out.contains(QStringLiteral("100000000010")));
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("ログに残るその入れ替えの行と照合しました")))
        << outcome.out.toStdString();
    EXPECT_TRUE(
        run({QStringLiteral("--dry-run"), QStringLiteral("--verbose"), QString::fromLatin1(kStamp)})
            .out.contains(QRegularExpression(QStringLiteral(
                "入れ替えの記録がなく、戻さない商品:\n.*\n.*\n  100000000010 +300 +310"))));
}

// A backup of an earlier version keeps the journal of its run, without the installation's
// identity: it says what the run exchanged (the output says it could not check whose it is).
// A line a kill kept out of the log but the journal holds is written by the restore (the next
// start's completion) before it goes on.
TEST_F(Restore, AnEarlierVersionsJournalSaysWhatItsRunExchanged)
{
    dropRecord();
    {
        LogOutPut log(pos.logPath());
        log.Write(QStringLiteral("バックアップ開始     ") + backupDir(), 0);
        log.Write(QStringLiteral("バックアップ終了"), 0);
    }
    const QString line =
        QStringLiteral("商品コード：100000000010     金額１０：310     金額９：300     入れ替え");
    TestFiles::write(backupDir() + QStringLiteral("/trelvanik.journal"),
                     "trelvanik journal 1\nR " + QByteArray("100000000010").toHex() +
                         " t 10 310 300 " + Cp932::encode(line).toHex() + "\nE 1\n");
    const auto restoredCodes = [](const QString& out) {
        QStringList codes;
        for (const QString& code : {QStringLiteral("100000000001"), QStringLiteral("100000000010"),
                                    QStringLiteral("2000001")}) {
            if (out.contains(
                    QRegularExpression(QStringLiteral("戻す商品.*:\n(.*\n)*  %1 ").arg(code))))
                codes.append(code);
        }
        return codes;
    };
    const Outcome dryRun = run({QStringLiteral("--dry-run"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(restoredCodes(dryRun.out), QStringList{QStringLiteral("100000000010")})
        << dryRun.out.toStdString();
    EXPECT_TRUE(dryRun.out.contains(QStringLiteral("以前の版の入れ替えの記録")))
        << dryRun.out.toStdString();

    const Outcome outcome = run({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(prices().at(QStringLiteral("100000000010")), std::pair(300, 310));
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1050, 1030));
    const QStringList messages = logMessages();
    EXPECT_EQ(messages.count(line), 1) << messages.join('\n').toStdString();
    EXPECT_LT(messages.indexOf(line),
              messages.indexOf(QStringLiteral("復元開始     ") + backupDir()));
}

// A restore changes prices only when someone said yes: at a terminal by answering, otherwise
// by --yes.
TEST_F(Restore, ChangesNothingUnlessConfirmedAtTheTerminalOrByYes)
{
    struct Row
    {
        const char* what;
        bool terminal;
        QString answer;
        bool yes;
        int exitCode;
        bool changed;
    };
    const Row rows[] = {
        {"a terminal, answered y", true, QStringLiteral("y\n"), false, 1, true},
        {"a terminal, answered はい", true, QStringLiteral("はい\n"), false, 1, true},
        {"a terminal, answered n", true, QStringLiteral("n\n"), false, 1, false},
        {"a terminal, no answer", true, QString(), false, 1, false},
        {"no terminal, no --yes", false, QString(), false, 2, false},
        {"no terminal, --yes", false, QString(), true, 1, true},
        {"a terminal and --yes: nothing asked", true, QStringLiteral("n\n"), true, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pos.writeGoods(currentGoods());
        QFile::remove(pos.logPath());
        const QByteArray master = TestFiles::read(pos.goodsPath());
        const qsizetype backups = BackupFolders::list(pos.installDir()).size();
        interactive = row.terminal;
        answerToQuestion = row.answer;
        QStringList arguments{QString::fromLatin1(kStamp)};
        if (row.yes)
            arguments.prepend(QStringLiteral("--yes"));
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.contains(QStringLiteral("よろしいですか")), row.terminal && !row.yes);
        if (row.changed) {
            EXPECT_NE(TestFiles::read(pos.goodsPath()), master);
            EXPECT_EQ(BackupFolders::list(pos.installDir()).size(), backups + 1);
        } else {
            EXPECT_EQ(TestFiles::read(pos.goodsPath()), master);
            EXPECT_EQ(BackupFolders::list(pos.installDir()).size(), backups);
            EXPECT_TRUE(logMessages().isEmpty()) << logMessages().join('\n').toStdString();
        }
        if (!row.terminal && !row.yes) {
            EXPECT_TRUE(outcome.err.contains(QStringLiteral("--yes"))) << outcome.err.toStdString();
        }
    }
}

TEST_F(Restore, GoodsChangedOrRemovedBetweenTheReadingAndTheStoreAreLeftAlone)
{
    SqliteGoodsMaster goods(pos.goodsPath());
    goods.open();
    BackupGoods backup(backupDir() + QStringLiteral("/GOODSMST.DB"));
    const RecordedRun run =
        RecordedRun::of(Installation::read(), BackupFolders::resolve(pos.installDir(), kStamp),
                        [] { return std::optional<QList<QByteArray>>(); });
    GoodsRestore restore(goods, backup, PriceRoles::forUseUnitPrice(0), run);
    const RestoreResult plan = restore.plan();
    ASSERT_EQ(plan.restored.size(), 3u);

    // The POS edits one of them and removes another after the restore has read them.
    change(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = 333 "
                          "WHERE \"商品コード\" = '100000000010'"));
    change(QStringLiteral("DELETE FROM GOODSMST WHERE \"商品コード\" = '2000001'"));

    LogOutPut log(pos.logPath());
    const RestoreResult result = restore.apply(plan, log, backupDir());
    ASSERT_EQ(result.restored.size(), 1u);
    EXPECT_EQ(result.restored[0].code, QStringLiteral("100000000001"));
    const Prices after = prices();
    EXPECT_EQ(after.at(QStringLiteral("100000000001")), std::pair(1030, 1050));
    EXPECT_EQ(after.at(QStringLiteral("100000000010")), std::pair(333, 300));

    const auto listed = [](const std::vector<RestoreItem>& items, const QString& code) {
        return std::find_if(items.begin(), items.end(),
                            [&](const RestoreItem& item) { return item.code == code; });
    };
    const auto edited = listed(result.changed, QStringLiteral("100000000010"));
    ASSERT_NE(edited, result.changed.end());
    ASSERT_TRUE(edited->now.has_value());
    EXPECT_EQ(edited->now->price10, 333);
    EXPECT_EQ(edited->now->price9, 300);
    EXPECT_NE(listed(result.missing, QStringLiteral("2000001")), result.missing.end());

    const QStringList lines = logMessages();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], GoodsRestore::leftAloneLine(result));
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(
        QStringLiteral("戻さず %1件（変更あり 3、該当なし 2、").arg(result.leftAlone())))
        << lines[lines.size() - 2].toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("1件復元"));
}

TEST_F(Restore, AGroupTheEngineCannotCommitIsNeitherKeptNorLogged)
{
    SqliteGoodsMaster goods(pos.goodsPath(), 100);
    goods.open();
    BackupGoods backup(backupDir() + QStringLiteral("/GOODSMST.DB"));
    const RecordedRun run =
        RecordedRun::of(Installation::read(), BackupFolders::resolve(pos.installDir(), kStamp),
                        [] { return std::optional<QList<QByteArray>>(); });
    GoodsRestore restore(goods, backup, PriceRoles::forUseUnitPrice(0), run);
    const RestoreResult plan = restore.plan();
    ASSERT_FALSE(plan.restored.empty());

    // A reader of the POS keeps its read open: the stores go through, the commit cannot.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery reader(db);
        ASSERT_TRUE(reader.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(reader.exec(QStringLiteral("SELECT COUNT(*) FROM GOODSMST")));
        ASSERT_TRUE(reader.next());

        LogOutPut log(pos.logPath());
        EXPECT_THROW(restore.apply(plan, log, backupDir()), AppError);
        reader.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(name);
    goods.close();

    EXPECT_EQ(prices(), pricesOf(currentGoods()));
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message, QStringLiteral("復元開始     ") + backupDir());
    EXPECT_EQ(entries[1].tag, QStringLiteral("[ERR]"));
    EXPECT_TRUE(entries[1].message.startsWith(QStringLiteral("復元中断：")))
        << entries[1].message.toStdString();
}

} // namespace

namespace {

// Goods whose code its text cannot address (stored as a blob, or text bytes that are no valid
// UTF-8), beside ordinary ones and empty prices: the search lists them, the exchange reaches
// them by their stored bytes and storage class, and the restore puts back what the backup
// holds, byte for byte.
class ExchangeAndRestore : public RestoreFixture
{
};

TEST_F(ExchangeAndRestore, OddCodesAreExchangedAndPutBackByTheirStoredBytes)
{
    enum class Stored { Text, InvalidText, Blob };
    struct OddCase
    {
        const char* what;
        QByteArray code;
        Stored stored;
        QVariant price10;
        QVariant price9;
    };
    const QVariant empty;
    const OddCase cases[] = {
        {"plain code", "100000000001", Stored::Text, 1030, 1050},
        {"code stored as a blob", "100000000002", Stored::Blob, 1030, 1050},
        {"text code of bytes that are no valid UTF-8", QByteArray("10000000000\xff\x81", 13),
         Stored::InvalidText, 1030, 1050},
        {"blob code of bytes that are no valid UTF-8", QByteArray("10000000000\xfe", 12),
         Stored::Blob, 98, 100},
        {"blob code with an empty 金額９", "100000000005", Stored::Blob, -5, empty},
        {"empty 金額１０", "100000000006", Stored::Text, empty, 1050},
    };
    GoodsFile master(pos.goodsPath());
    master.exec(GoodsFile::kStandardTable);
    for (const OddCase& c : cases) {
        const QString code = c.stored == Stored::InvalidText ? QStringLiteral("CAST(? AS TEXT)")
                                                             : QStringLiteral("?");
        const QVariant bound =
            c.stored == Stored::Text ? QVariant(QString::fromUtf8(c.code)) : QVariant(c.code);
        master.exec(QStringLiteral("INSERT INTO \"GOODSMST\" (\"商品コード\", \"商品名\", "
                                   "\"金額１０\", \"金額９\") VALUES (%1, '品', ?, ?)")
                        .arg(code),
                    {bound, c.price10, c.price9});
    }
    const QString stored = QStringLiteral(
        "SELECT hex(CAST(\"商品コード\" AS BLOB)), typeof(\"商品コード\"), \"金額１０\", "
        "\"金額９\" FROM \"GOODSMST\" ORDER BY 1, 2");
    const QList<QVariantList> before = master.rows(stored);
    ASSERT_EQ(before.size(), qsizetype(std::size(cases)));

    auto program = std::make_unique<RunState>();
    RunState& state = *program;
    state.setInstallation(Installation::read());
    state.setLog(std::make_unique<LogOutPut>(state.installation().logPath()));
    CorrectionSearch search(state.tblGmst(), state.installation().pricing.GetUseUnitPrice(),
                            state.search());
    state.worker().run([&search] { search.run(); });
    ASSERT_EQ(state.search().results.size(), int(std::size(cases)));
    ASSERT_EQ(state.search().results.targetCount(), int(std::size(cases)));

    auto job = std::make_unique<ReplacementJob>(state);
    ReplacementJob::Outcome outcome;
    state.worker().run([&] { outcome = job->run(); });
    EXPECT_EQ(outcome.kind, ReplacementJob::Outcome::Kind::Finished) << outcome.cause.toStdString();
    EXPECT_EQ(outcome.exchanged, int(std::size(cases)));
    const QStringList exchangeLog = logMessages();
    EXPECT_EQ(exchangeLog.filter(QStringLiteral("入れ替え")).size(),
              qsizetype(std::size(cases)) + 1)
        << exchangeLog.join('\n').toStdString(); // and the summary line
    EXPECT_TRUE(exchangeLog.filter(QStringLiteral("該当なし")).isEmpty())
        << exchangeLog.join('\n').toStdString();
    const QList<QVariantList> exchanged = master.rows(stored);
    ASSERT_EQ(exchanged.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        // Same code, same storage class; the shown prices swapped (an empty one shown as 0).
        EXPECT_EQ(exchanged[i].mid(0, 2), before[i].mid(0, 2)) << i;
        EXPECT_EQ(exchanged[i][2].toLongLong(), before[i][3].toLongLong()) << i;
        EXPECT_EQ(exchanged[i][3].toLongLong(), before[i][2].toLongLong()) << i;
    }
    // The program ends: its run lock given back, the goods master closed.
    job.reset();
    program.reset();

    const Outcome restore = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(restore.exitCode, 0) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_EQ(master.rows(stored), before);
    const QStringList restoreLog = logMessages().mid(exchangeLog.size());
    EXPECT_EQ(restoreLog.filter(QStringLiteral("戻し")).size(), qsizetype(std::size(cases)))
        << restoreLog.join('\n').toStdString();
    EXPECT_EQ(restoreLog.last(), QStringLiteral("%1件復元").arg(std::size(cases)));
}

} // namespace
