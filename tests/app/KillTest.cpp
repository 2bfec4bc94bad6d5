// The whole job killed at any moment of its run: the goods master, the backup and the log
// still agree with each other, and a second run finishes the job.
#include "GoodsFile.h"
#include "KilledRun.h"
#include "LogLines.h"
#include "PosFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QRegularExpression kExchangeLine(QStringLiteral(
    "^商品コード：(\\d+)     金額１０：(-?\\d+)     金額９：(-?\\d+)     入れ替え$"));

// Many goods, most of them targets, in random storage order: the exchange takes several groups.
QList<Demo::Goods> manyGoods()
{
    QList<Demo::Goods> goods;
    for (int i = 0; i < 24000; ++i) {
        const qint32 price = 100 + i % 900;
        const bool target = i % 4 != 0;
        goods.append({QString::number(100000000000LL + i), QStringLiteral("品%1").arg(i),
                      target ? price : price + 20, price + 10});
    }
    std::mt19937 random(11);
    std::shuffle(goods.begin(), goods.end(), random);
    return goods;
}

int exchangeLines(const QString& logPath)
{
    int count = 0;
    for (const QString& message : LogLines::messages(logPath))
        count += message.endsWith(QStringLiteral("入れ替え")) ? 1 : 0;
    return count;
}

QHash<QString, QPair<qint32, qint32>> pricesByCode(const QList<Demo::Goods>& goods)
{
    QHash<QString, QPair<qint32, qint32>> prices;
    for (const Demo::Goods& g : goods)
        prices.insert(g.code, {g.price10, g.price9});
    return prices;
}

// The goods master, the backup and the log after a run that may have been killed.
// `backupOfOriginal`: a finished backup must hold `original` (a second run within the same
// second writes into the same folder, so only the first run's is checked).
void expectConsistent(const PosFixture& pos, const QList<Demo::Goods>& original, const char* moment,
                      bool backupOfOriginal)
{
    const auto before = pricesByCode(original);
    const auto now = pricesByCode(pos.readGoods()); // rolls back what a kill left half done
    ASSERT_EQ(now.size(), before.size()) << moment;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto held = now.value(it.key());
        const bool target = it->first < it->second;
        const bool asBefore = held == *it;
        const bool exchanged = held == qMakePair(it->second, it->first);
        // Both prices changed or neither; a goods that was no target is never touched.
        EXPECT_TRUE(asBefore || (target && exchanged)) << moment << " " << it.key().toStdString();
    }

    const QStringList messages = LogLines::messages(pos.logPath());
    for (const QString& message : messages) {
        const QRegularExpressionMatch line = kExchangeLine.match(message);
        if (!line.hasMatch())
            continue;
        // The log names only exchanges that the goods master holds.
        const auto held = now.value(line.captured(1));
        EXPECT_EQ(held, qMakePair(line.captured(2).toInt(), line.captured(3).toInt()))
            << moment << " " << message.toStdString();
    }

    // A backup that was finished holds the goods master from before the run.
    for (qsizetype i = 0; backupOfOriginal && i < messages.size(); ++i) {
        if (!messages[i].startsWith(QStringLiteral("バックアップ開始")) ||
            !messages.mid(i + 1).contains(QStringLiteral("バックアップ終了")))
            continue;
        const QString folder = messages[i].mid(QStringLiteral("バックアップ開始     ").size());
        EXPECT_EQ(pricesByCode(PosFixture::readGoods(folder + QStringLiteral("/GOODSMST.DB"))),
                  before)
            << moment;
        break;
    }
}

// Every goods whose prices the goods master holds exchanged has exactly one "入れ替え" line,
// and no other goods has one.
void expectOneLinePerExchange(const PosFixture& pos, const QList<Demo::Goods>& original,
                              const char* moment)
{
    QHash<QString, int> lines;
    for (const QString& message : LogLines::messages(pos.logPath())) {
        const QRegularExpressionMatch line = kExchangeLine.match(message);
        if (line.hasMatch())
            ++lines[line.captured(1)];
    }
    const auto before = pricesByCode(original);
    for (const Demo::Goods& g : pos.readGoods()) {
        const auto was = before.value(g.code);
        const bool exchanged =
            was.first < was.second && g.price10 == was.second && g.price9 == was.first;
        EXPECT_EQ(lines.value(g.code), exchanged ? 1 : 0) << moment << " " << g.code.toStdString();
    }
}

// The folder the run's backup went to, as its "バックアップ開始" line names it; empty before.
// A shop with the standard settings and `goods`.
void writeShop(PosFixture& pos, const QList<Demo::Goods>& goods)
{
    pos.writeSettings();
    pos.writeStandardTaxRates();
    pos.writeGoods(goods);
}

// The job without a window, in a child process of its own.
void startJob(QProcess& job)
{
    job.setProgram(QStringLiteral(TRELVANIK_JOB_CHILD));
    job.start();
}

} // namespace

TEST(KilledJob, LeavesNoHalfExchangeNoLogLineBeforeItsCommitAndASecondRunFinishes)
{
    struct Moment
    {
        const char* what;
        int afterExchangeLines; // kill once the log has this many, or
        int afterMs;            // this long after the start
    };
    const Moment moments[] = {
        {"in the start or the search", -1, 150},
        {"around the backup", -1, 600},
        {"with the first group logged", 1, 0},
        {"between groups, half way", 9000, 0},
        {"near the end", 16000, 0},
    };
    const QList<Demo::Goods> original = manyGoods();
    for (const Moment& m : moments) {
        PosFixture pos;
        writeShop(pos, original);
        QProcess job;
        startJob(job);
        ASSERT_TRUE(job.waitForStarted()) << m.what;
        QElapsedTimer since;
        since.start();
        while (job.state() == QProcess::Running) {
            if (m.afterExchangeLines >= 0 ? exchangeLines(pos.logPath()) >= m.afterExchangeLines
                                          : since.hasExpired(m.afterMs))
                break;
            QThread::msleep(1);
        }
        const bool killed = job.state() == QProcess::Running;
        if (killed)
            ::kill(pid_t(job.processId()), SIGKILL);
        job.waitForFinished();
        expectConsistent(pos, original, m.what, true);

        // The second run searches again and exchanges what is left, backing up into a folder
        // of its own: one named after a later second.
        QThread::msleep(quint32(1010 - QTime::currentTime().msec()));
        QProcess rerun;
        startJob(rerun);
        ASSERT_TRUE(rerun.waitForFinished(120000)) << m.what;
        EXPECT_EQ(rerun.exitCode(), 0) << m.what;
        expectConsistent(pos, original, m.what, false);
        // The second start wrote what the kill kept from the log.
        expectOneLinePerExchange(pos, original, m.what);
        for (const Demo::Goods& g : pos.readGoods())
            EXPECT_GE(g.price10, g.price9) << m.what << " " << g.code.toStdString();
        const QString output = QString::fromUtf8(rerun.readAllStandardOutput());
        EXPECT_TRUE(output.contains(QStringLiteral("box: 入れ替え終了しました")) ||
                    output.contains(QStringLiteral("box: 入れ替え対象はありませんでした")))
            << m.what << ": " << output.toStdString();
        std::printf("[ moment ] %s: %s\n", m.what, killed ? "killed" : "finished before the kill");
    }
}

TEST(KilledJob, BetweenAGroupsCommitAndItsLogLinesTheNextStartWritesThemOnce)
{
    const QList<Demo::Goods> original = manyGoods();
    PosFixture pos;
    writeShop(pos, original);
    QProcess job;
    startJob(job);
    ASSERT_TRUE(job.waitForStarted());
    // Once the backup is done, the log's entry lock is taken: the next group is journaled and
    // committed, then its lines wait for the lock. The kill comes once its commit is seen.
    // waitForFinished(1) between looks: the child's end is seen however the run goes.
    while (!LogLines::messages(pos.logPath()).contains(QStringLiteral("バックアップ終了")) &&
           !job.waitForFinished(1)) {
    }
    ASSERT_EQ(job.state(), QProcess::Running);
    const QString folder = KilledRun::backupFolder(pos.logPath());
    {
        KilledRun::HeldEntryLock lock(pos.logPath());
        ASSERT_TRUE(lock.held());
        const int loggedGroups = KilledRun::journalGroups(folder).lastEnded;
        KilledRun::JournalGroups groups;
        while ((groups = KilledRun::journalGroups(folder)).lastEnded <= loggedGroups &&
               !job.waitForFinished(1)) {
        }
        const auto was = pricesByCode(original).value(groups.firstCodeOfLast);
        const QVariantList exchanged = {qlonglong(was.second), qlonglong(was.first)};
        while (job.state() == QProcess::Running &&
               GoodsFile(pos.goodsPath()).prices(groups.firstCodeOfLast) != exchanged &&
               !job.waitForFinished(1)) {
        }
        ASSERT_EQ(job.state(), QProcess::Running) << "the run ended before a group was seen";
        ::kill(pid_t(job.processId()), SIGKILL);
        job.waitForFinished();
    }
    // The group's goods are exchanged, their lines missing.
    int exchanged = 0;
    const auto before = pricesByCode(original);
    for (const Demo::Goods& g : pos.readGoods()) {
        const auto was = before.value(g.code);
        exchanged += g.price10 == was.second && g.price9 == was.first && was.first < was.second;
    }
    EXPECT_GT(exchanged, exchangeLines(pos.logPath()));
    expectConsistent(pos, original, "between commit and log", true);

    QThread::msleep(quint32(1010 - QTime::currentTime().msec()));
    QProcess rerun;
    startJob(rerun);
    ASSERT_TRUE(rerun.waitForFinished(120000));
    EXPECT_EQ(rerun.exitCode(), 0);
    expectConsistent(pos, original, "between commit and log", false);
    expectOneLinePerExchange(pos, original, "between commit and log");
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/trelvanik.journal.done")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/trelvanik.journal")));
}
