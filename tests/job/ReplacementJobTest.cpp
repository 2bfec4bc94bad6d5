// The search and the replacement job without a window: what they find, change, log and report.
#include "job/ReplacementJob.h"
#include "GoodsFile.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "ReadOnlyPath.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Goods = Demo::Goods;
using Kind = ReplacementJob::Outcome::Kind;

// A shop at 10 % on the day of the revision, with `goods` in its goods master.
class JobFixture
{
public:
    // Order matters here: the settings must be on disk before Installation::read() picks them up,
    // and the log path comes from the installation just set, so the log is made last.
    explicit JobFixture(const QList<Goods>& goods, const QString& useUnitPrice = "0")
    {
        pos.writeSettings(QStringLiteral("10"), QStringLiteral("YES"), useUnitPrice);
        pos.writeStandardTaxRates();
        pos.writeGoods(goods);
        run.setInstallation(Installation::read());
        run.setLog(std::make_unique<LogOutPut>(run.installation().logPath()));
    }

    void search()
    {
        // The walk is built on the calling thread, which still owns the run's state at this point.
        // Only walk.run() goes to the worker. Calling run.tblGmst() or run.search() here while
        // work ran would trip the accessors' debug assertions.
        CorrectionSearch walk(run.tblGmst(), run.installation().pricing.GetUseUnitPrice(),
                              run.search());
        run.worker().run([&walk] { walk.run(); });
    }

    // On the run's worker thread, where the goods master's calls belong, as the window runs it.
    ReplacementJob::Outcome replace(ReplacementJob& job)
    {
        // Filled by reference from the worker thread. That works because worker().run() returns
        // only once the work has ended, so this local outlives the lambda and is complete when
        // returned.
        ReplacementJob::Outcome outcome;
        run.worker().run([&] { outcome = job.run(); });
        return outcome;
    }

    // Members are destroyed in reverse order: the other run's lock first, then the run with its
    // log, and the POS files they were opened on last. Keep `pos` first.
    PosFixture pos;
    RunState run;
    std::unique_ptr<RunLock> otherRun; // another program's run on the same installation
};

// One line per row in list order: code, name, new price, old price, and " flg" for a target. A row
// with code 2, name 二 and prices 100 and 200 reads "2 二 100 200 flg".
QStringList rowsOf(const SearchResults& results)
{
    QStringList rows;
    for (int i = 0; i < results.size(); ++i)
        rows.append(QStringLiteral("%1 %2 %3 %4%5")
                        .arg(results.code(i), results.name(i))
                        .arg(results.newPrice(i))
                        .arg(results.oldPrice(i))
                        .arg(results.isTarget(i) ? QStringLiteral(" flg") : QString()));
    return rows;
}

// Codes compare as text against the first code, "100000000000". "2" is therefore listed, and last,
// because '2' sorts after '1', while "10" is a mere prefix of the first code and sorts before it.
TEST(SearchWithoutAWindow, ListsEveryGoodsFromTheFirstCodeInCodeOrderAndMarksTheTargets)
{
    struct Case
    {
        const char* useUnitPrice;
        QStringList rows;
        QString newField;
    };
    // Stored out of code order; codes below "100000000000" in text order are not visited.
    const QList<Goods> goods = {
        {QStringLiteral("2"), QStringLiteral("二"), 100, 200},
        {QStringLiteral("100000000002"), QStringLiteral("b"), 300, 300},
        {QStringLiteral("099999999999"), QStringLiteral("前"), 1, 2},
        {QStringLiteral("100000000001"), QStringLiteral("a"), -5, 7},
        {QStringLiteral("10"), QStringLiteral("十"), 1, 2},
    };
    // The goods carry 金額１０ first and 金額９ second. With "0" the new price is 金額１０, so goods 2 has
    // new 100 below old 200 and is a target. With "5" the roles swap to new 200 and old 100, and
    // nothing is marked. Equal prices (300 and 300) make no target either way.
    const Case cases[] = {
        {"0",
         {QStringLiteral("100000000001 a -5 7 flg"), QStringLiteral("100000000002 b 300 300"),
          QStringLiteral("2 二 100 200 flg")},
         QStringLiteral("金額１０")},
        {"5",
         {QStringLiteral("100000000001 a 7 -5"), QStringLiteral("100000000002 b 300 300"),
          QStringLiteral("2 二 200 100")},
         QStringLiteral("金額９")},
    };
    for (const Case& c : cases) {
        JobFixture job(goods, QString::fromLatin1(c.useUnitPrice));
        job.search();
        EXPECT_EQ(rowsOf(job.run.search().results), c.rows) << c.useUnitPrice;
        EXPECT_EQ(job.run.search().newPriceField, c.newField) << c.useUnitPrice;
        // The count kept beside the results must agree with the one the results keep themselves.
        EXPECT_EQ(job.run.search().targetCount, job.run.search().results.targetCount());
        // The row counter ends one past the three rows listed.
        EXPECT_EQ(job.run.search().searchRow, 4);
    }
}

TEST(SearchWithoutAWindow, ListsLongCodesAndBlobsInByteOrderAndKeepsTheOrderTheyWereRead)
{
    // Codes that share their first 16 bytes or end within them, bytes above 0x7f, no valid
    // text, and blobs (after every text, even where their bytes sort first).
    std::vector<std::pair<QByteArray, bool>> codes; // stored bytes, stored as a blob
    // Each of these texts sorts at or after "100000000000", and the first code itself is among
    // them, so the test expects every one to be listed: the lower bound is inclusive.
    for (const char* code : {"1000000000000000", "10000000000000001", "100000000000000010",
                             "1000000000000000100", "100000000000000002", "100000000000000",
                             "10000000000000000", "100000000001", "9", "100000000000"})
        codes.push_back({QByteArray(code), false});
    // Bytes above 0x7f must compare as unsigned. Read as signed chars they would sort before the
    // digits, putting this code ahead of "10000000000000001" instead of behind it.
    codes.push_back({QByteArray("1000000000000000\xc3\xa9"), false});
    codes.push_back({QByteArray("1000000000000000\xff"), false});
    codes.push_back({QByteArray("1000000000000000\xff\x01"), false});
    // As text, "0" would fall below the first code and be left out. As a blob it is listed, since
    // a blob sorts after any text. The last blob has the same bytes as one of the texts, so only
    // the stored kind tells the two apart.
    codes.push_back({QByteArray("0"), true});
    codes.push_back({QByteArray("10000000000000000000"), true});
    codes.push_back({QByteArray("1000000000000000"), true});
    // The fixed seed makes a failure repeatable. No particular shuffled order is needed, because
    // the checks below compare with `codes` as it was actually written.
    std::mt19937 random(5);
    std::shuffle(codes.begin(), codes.end(), random);

    JobFixture job({});
    {
        GoodsFile file(job.pos.goodsPath());
        for (const auto& [bytes, blob] : codes) {
            // The bytes are bound as they are. The cast makes SQLite store them as text without
            // converting them, so even bytes that are no valid UTF-8 reach the column unchanged;
            // without it they stay a blob.
            file.exec(blob ? QStringLiteral("INSERT INTO GOODSMST VALUES (?, 'n', 1, 2, 0)")
                           : QStringLiteral("INSERT INTO GOODSMST VALUES "
                                            "(CAST(? AS TEXT), 'n', 1, 2, 0)"),
                      {bytes});
        }
    }
    job.search();
    const SearchResults& results = job.run.search().results;

    auto inCodeOrder = codes;
    // When the kinds differ, a comes first exactly if b is the blob, which puts the texts ahead.
    // Within one kind the bytes decide.
    std::sort(inCodeOrder.begin(), inCodeOrder.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? b.second : a.first < b.first;
    });
    std::vector<std::pair<QByteArray, bool>> listed;
    for (int row = 0; row < results.size(); ++row)
        listed.push_back({results.codeBytes(row).toByteArray(), results.key(row).isBlob()});
    EXPECT_EQ(listed, inCodeOrder);

    // The rows in the order they were read: the file's own (its rows were stored in the order
    // written).
    std::vector<std::pair<QByteArray, bool>> read;
    for (int i = 0; i < results.size(); ++i) {
        // The argument is a position in reading order and the result is the row in the sorted
        // list, so this walks the sorted rows back into file order.
        const int row = results.storageOrderRow(i);
        read.push_back({results.codeBytes(row).toByteArray(), results.key(row).isBlob()});
    }
    EXPECT_EQ(read, codes);
}

TEST(ReplacementWithoutAWindow, OutcomesAndWhatEachLeaves)
{
    // Goods a (1030 below 1050) and c (10 below 20) are targets; b (500 above 400) is not. Hence
    // two targets in the cases that get as far as exchanging.
    const QList<Goods> goods = {
        {QStringLiteral("100000000001"), QStringLiteral("a"), 1030, 1050},
        {QStringLiteral("100000000002"), QStringLiteral("b"), 500, 400},
        {QStringLiteral("100000000003"), QStringLiteral("c"), 10, 20},
    };
    // The exchange line gives the prices as they stand afterwards: goods a had 金額１０ 1030 and 金額９
    // 1050.
    const QStringList backupAndExchange = {
        QStringLiteral("バックアップ終了"),
        QStringLiteral("商品コード：100000000001     金額１０：1050     金額９：1030     入れ替え"),
    };
    struct Case
    {
        const char* what;
        std::function<void(JobFixture&)> before; // after the search, before the job
        Kind kind;
        int exchanged;
    };
    const Case cases[] = {
        {"all exchanged", [](JobFixture&) {}, Kind::Finished, 2},
        {"the POS changed one target since the search",
         [](JobFixture& job) {
             // Goods c now holds 10 and 21. It would still count as a target by its prices, but
             // they are no longer the ones the search saw, so the job must leave it alone and end
             // as Partial.
             GoodsFile(job.pos.goodsPath())
                 .exec(QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 21 WHERE \"商品コード\" = "
                                      "'100000000003'"));
         },
         Kind::Partial, 1},
        {"another run holds the installation",
         [](JobFixture& job) {
             Result<std::unique_ptr<RunLock>> held =
                 RunLock::tryAcquire(job.run.installation().logPath());
             // A failed ASSERT leaves only this lambda, not the test. The job would then run
             // without a competing lock, and the expected outcome below would fail as well.
             ASSERT_TRUE(held) << held.error().text().toStdString();
             job.otherRun = std::move(*held);
         },
         Kind::Refused, 0},
        {"the backup folder cannot be made",
         [](JobFixture& job) {
             QFile file(job.run.installation().backupRoot());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder goes
         },
         Kind::BackupFailed, 0},
        {"the goods master went away", [](JobFixture& job) { QFile::remove(job.pos.goodsPath()); },
         Kind::Stopped, 0},
    };
    for (const Case& c : cases) {
        JobFixture job(goods);
        job.search();
        c.before(job);
        // Messages already in the log before the job are counted here, so that `added` holds only
        // what the job itself wrote.
        const QStringList logBefore = LogLines::messages(job.pos.logPath());
        ReplacementJob replacement(job.run);
        std::vector<ReplacementJob::Phase> phases;
        replacement.phaseChanged = [&phases](ReplacementJob::Phase phase) {
            phases.push_back(phase);
        };
        const ReplacementJob::Outcome outcome = job.replace(replacement);
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(outcome.exchanged, c.exchanged) << c.what;
        const QStringList added = LogLines::messages(job.pos.logPath()).mid(logBefore.size());
        switch (c.kind) {
        case Kind::Finished:
        case Kind::Partial:
            EXPECT_EQ(outcome.targets, 2) << c.what;
            EXPECT_EQ(phases.size(), 2u) << c.what;
            // An ASSERT, because first(), mid() and last() below need the entries: backup start,
            // backup end, at least one exchange and the summary.
            ASSERT_GE(added.size(), 4) << c.what;
            EXPECT_TRUE(added.first().startsWith(QStringLiteral("バックアップ開始"))) << c.what;
            EXPECT_EQ(added.mid(1, 2), backupAndExchange) << c.what;
            EXPECT_EQ(added.last(),
                      QStringLiteral("%1件補正  金額１０より金額９の方が大きい価格を入れ替え")
                          .arg(c.exchanged))
                << c.what;
            EXPECT_EQ(job.pos.readGoods().first(),
                      (Goods{QStringLiteral("100000000001"), QStringLiteral("a"), 1050, 1030}))
                << c.what;
            // Called on this thread once the worker has handed the state back, since the marks
            // belong to the search's rows. Row 1 was no target and stays unmarked; row 2 is marked
            // only if goods c was really exchanged.
            replacement.showExchangedRows();
            EXPECT_TRUE(job.run.search().results.isExchanged(0)) << c.what;
            EXPECT_FALSE(job.run.search().results.isExchanged(1)) << c.what;
            EXPECT_EQ(job.run.search().results.isExchanged(2), c.kind == Kind::Finished) << c.what;
            break;
        case Kind::Refused:
            // Only the refusal is logged.
            ASSERT_EQ(added.size(), 1) << c.what;
            EXPECT_TRUE(added[0].startsWith(QStringLiteral("入れ替えを始められません: ")));
            EXPECT_EQ(job.pos.readGoods(), goods) << c.what;
            break;
        case Kind::BackupFailed:
            // The cause names the folder; the failure's lines come once the user has been told.
            EXPECT_TRUE(outcome.cause.contains(job.run.installation().backupRoot()))
                << outcome.cause.toStdString();
            EXPECT_EQ(added.size(), 1) << c.what; // "バックアップ開始     ..."
            // The extra 1 in the mid() below skips the backup start line, which run() had already
            // written, leaving just the lines this call adds.
            replacement.logBackupFailure(outcome);
            {
                // The cause as the log cuts it: its first 94 bytes.
                const QStringList lines =
                    LogLines::messages(job.pos.logPath()).mid(logBefore.size() + 1);
                ASSERT_EQ(lines.size(), 2) << c.what;
                EXPECT_EQ(lines[0], QStringLiteral("バックアップに失敗"));
                EXPECT_TRUE(outcome.cause.startsWith(lines[1])) << lines[1].toStdString();
            }
            EXPECT_EQ(job.pos.readGoods(), goods) << c.what;
            break;
        case Kind::Stopped:
            // The goods are not compared in this case because their file is gone. The log may hold
            // a shortened cause, so the check is that the logged line begins the full one.
            EXPECT_FALSE(outcome.cause.isEmpty()) << c.what;
            ASSERT_EQ(added.size(), 1) << c.what;
            EXPECT_TRUE(outcome.cause.startsWith(added[0])) << added[0].toStdString();
            break;
        }
    }
}

TEST(ReplacementWithoutAWindow, ARunWhoseLinesDoNotReachTheLogSaysSoAndWhere)
{
    const QList<Goods> goods = {
        {QStringLiteral("100000000001"), QStringLiteral("a"), 1030, 1050},
        {QStringLiteral("100000000002"), QStringLiteral("b"), 10, 20},
    };
    JobFixture job(goods);
    job.search();
    ReplacementJob replacement(job.run);
    // Declared after the fixture and so destroyed before it: leaving early through the ASSERT or
    // the skip still lets go of the log before the fixture goes.
    std::unique_ptr<ReadOnlyPath> frozen;
    // Once the backup is done, the log takes no more writes, not even through the descriptor
    // the run already holds.
    replacement.phaseChanged = [&](ReplacementJob::Phase phase) {
        // The phase is reported before the first exchange is logged, so freezing the file here
        // loses both exchange lines and the summary but keeps the backup's lines.
        if (phase == ReplacementJob::Phase::Exchanging)
            frozen = std::make_unique<ReadOnlyPath>(job.pos.logPath());
    };
    const ReplacementJob::Outcome outcome = job.replace(replacement);
    ASSERT_TRUE(frozen);
    if (!frozen->immutable())
        GTEST_SKIP() << "this machine cannot make a file immutable for the test";
    frozen.reset();
    // The prices are exchanged all the same: the log never stops the work.
    EXPECT_EQ(outcome.kind, Kind::Finished);
    EXPECT_EQ(outcome.exchanged, 2);
    EXPECT_EQ(outcome.lostLogEntries, 3); // two exchange lines and the summary
    EXPECT_TRUE(outcome.logFailure.startsWith(job.pos.logPath()))
        << outcome.logFailure.toStdString();
    // None of the lost lines turns up later: the log still ends where it was frozen.
    EXPECT_EQ(LogLines::messages(job.pos.logPath()).last(), QStringLiteral("バックアップ終了"));
}

} // namespace
