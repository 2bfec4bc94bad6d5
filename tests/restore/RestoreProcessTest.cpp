// The real trelvanik-restore binary: its exit codes and messages, the lock between runs, and a
// restore killed part-way that a second run finishes.
#include "RestoreFixture.h"
#include "platform/Causes.h"

#include "KilledRun.h"
#include "LogLines.h"
#include "TestFiles.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Demo::Goods goods(const char* code, qint32 price10, qint32 price9)
{
    return {QString::fromLatin1(code), QStringLiteral("商品"), price10, price9};
}

class RestoreBinary : public RestoreFixture
{
public:
    void SetUp() override
    {
        writeBackup({goods("100000000001", 1030, 1050), goods("100000000002", 2200, 2160)});
        QDir().mkpath(backupDir(QStringLiteral("20191002090000"))); // holds no goods master
    }
};

TEST_F(RestoreBinary, ExitCodesAndMessages)
{
    const QString stamp = QString::fromLatin1(kStamp);
    const QString reg = QString::fromLocal8Bit(qgetenv("TRELVANIK_HKLM"));
    struct Row
    {
        const char* what;
        QStringList arguments;
        QList<Demo::Goods> now;
        QString registry; // the registry file to use
        int exitCode;
        QString said; // on stdout for 0 and 1, on stderr for 2
    };
    const QList<Demo::Goods> exchanged{goods("100000000001", 1050, 1030),
                                       goods("100000000002", 2200, 2160)};
    // A target of the run edited since: left alone and listed. A goods that was no target
    // edited since: left alone, listed only with --verbose, and no reason for exit code 1.
    const QList<Demo::Goods> edited{goods("100000000001", 1100, 1030),
                                    goods("100000000002", 2200, 2160)};
    const QList<Demo::Goods> otherEdited{goods("100000000001", 1050, 1030),
                                         goods("100000000002", 2300, 2160)};
    const QString yes = QStringLiteral("--yes");
    const Row rows[] = {
        {"help", {QStringLiteral("--help")}, exchanged, reg, 0, QStringLiteral("--dry-run")},
        {"the backups listed", {}, exchanged, reg, 0, stamp},
        {"all restored", {yes, stamp}, exchanged, reg, 0, QStringLiteral("100000000001")},
        {"no terminal to ask and no --yes", {stamp}, exchanged, reg, 2, yes},
        {"a target left alone", {yes, stamp}, edited, reg, 1, QStringLiteral("100000000001")},
        {"a goods that was no target left alone",
         {yes, QStringLiteral("--verbose"), stamp},
         otherEdited,
         reg,
         0,
         QStringLiteral("100000000002")},
        {"a dry run with a target left alone",
         {QStringLiteral("--dry-run"), stamp},
         edited,
         reg,
         1,
         QStringLiteral("100000000001")},
        {"an unknown option",
         {QStringLiteral("--force"), stamp},
         exchanged,
         reg,
         2,
         QStringLiteral("force")},
        // -v is neither --verbose nor --version: a restore must not end with the version.
        {"-v", {QStringLiteral("-v"), stamp}, exchanged, reg, 2, QStringLiteral("--help")},
        {"two backups", {stamp, stamp}, exchanged, reg, 2, stamp},
        {"no registry file",
         {stamp},
         exchanged,
         pos.installDir() + QStringLiteral("/none.reg"),
         2,
         QStringLiteral("レジストリファイル %1 がありません")
             .arg(pos.installDir() + QStringLiteral("/none.reg"))},
        {"no such backup",
         {QStringLiteral("20200101000000")},
         exchanged,
         reg,
         2,
         QStringLiteral("20200101000000")},
        {"a backup without a goods master",
         {QStringLiteral("20191002090000")},
         exchanged,
         reg,
         2,
         QStringLiteral("20191002090000")},
        {"no goods master in the data folder", {yes, stamp}, {}, reg, 2, pos.goodsPath()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(pos.goodsPath());
        if (!row.now.isEmpty())
            pos.writeGoods(row.now);
        qputenv("TRELVANIK_HKLM", row.registry.toLocal8Bit());
        const Outcome outcome = runBinary(row.arguments);
        qputenv("TRELVANIK_HKLM", reg.toLocal8Bit());
        EXPECT_EQ(outcome.exitCode, row.exitCode)
            << outcome.out.toStdString() << outcome.err.toStdString();
        if (row.exitCode == 2) {
            EXPECT_TRUE(outcome.err.contains(row.said)) << outcome.err.toStdString();
            EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
        } else {
            EXPECT_TRUE(outcome.out.contains(row.said)) << outcome.out.toStdString();
            // Not a terminal: no progress bar, nothing on stderr.
            EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
        }
    }
}

TEST_F(RestoreBinary, RefusedWhileAnotherProcessHoldsTheInstallation)
{
    pos.writeGoods({goods("100000000001", 1050, 1030)});
    Result<std::unique_ptr<RunLock>> held = RunLock::tryAcquire(pos.logPath());
    ASSERT_TRUE(held) << held.error().text().toStdString();

    const Outcome refused = runBinary({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("実行中"))) << refused.err.toStdString();
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1050, 1030));

    held->reset();
    // 100000000002 has gone, but it was no target.
    EXPECT_EQ(runBinary({QStringLiteral("--yes"), QString::fromLatin1(kStamp)}).exitCode, 0);
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
}

// The log's header: the number of the entry written last.
int logEntries(const QString& path)
{
    return TestFiles::read(path).left(5).trimmed().toInt();
}

// A backup of about `count` goods, every one of them a target exchanged since; returns the
// backup's goods.
QList<Demo::Goods> writeExchangedSince(RestoreFixture& fixture, int count)
{
    Demo::Options options;
    options.goodsCount = count;
    options.allTargets = true;
    // Only the codes the search visits: the others are no targets of a run.
    QList<Demo::Goods> backup = Demo::makeGoods(options);
    backup.removeIf([](const Demo::Goods& g) { return g.code < QStringLiteral("100000000000"); });
    QList<Demo::Goods> exchanged = backup;
    for (Demo::Goods& g : exchanged)
        std::swap(g.price10, g.price9);
    fixture.writeBackup(backup);
    fixture.pos.writeGoods(exchanged);
    return backup;
}

TEST_F(RestoreBinary, AKillPartWayLeavesEveryGoodsWholeAndARerunFinishes)
{
    const QList<Demo::Goods> backup = writeExchangedSince(*this, 60000);

    QProcess child;
    child.start(QStringLiteral(TRELVANIK_RESTORE_BIN),
                {QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once a group has been committed and logged, well before the last one: after the
    // restore's backup lines and "復元開始".
    QElapsedTimer waited;
    waited.start();
    while (logEntries(pos.logPath()) < 4 && child.state() == QProcess::Running &&
           waited.elapsed() < 60000)
        QThread::usleep(500);
    child.kill();
    child.waitForFinished();
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the restore ended before the kill";

    const Prices backupPrices = pricesOf(backup);
    const Prices halfway = prices();
    ASSERT_EQ(halfway.size(), backupPrices.size());
    QSet<QString> restored;
    for (const auto& [code, before] : backupPrices) {
        const auto now = halfway.at(code);
        if (now == before)
            restored.insert(code);
        else
            EXPECT_EQ(now, std::pair(before.second, before.first)) << code.toStdString();
    }
    EXPECT_GT(restored.size(), 0);
    EXPECT_LT(restored.size(), backupPrices.size());
    // A goods is logged only once its group is committed.
    const QRegularExpression line(QStringLiteral("^商品コード：(\\d+)     .*     戻し$"));
    QSet<QString> logged;
    for (const QString& message : logMessages()) {
        const QRegularExpressionMatch match = line.match(message);
        if (match.hasMatch())
            logged.insert(match.captured(1));
    }
    EXPECT_GT(logged.size(), 0);
    EXPECT_TRUE(restored.contains(logged));

    const Outcome rerun = runBinary({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err.toStdString();
    EXPECT_EQ(prices(), backupPrices);
    EXPECT_EQ(logMessages().last(),
              QStringLiteral("%1件復元").arg(backupPrices.size() - restored.size()));
}

// The "戻し" lines of each goods the killed run put back, how many times each.
QHash<QString, int> restoredLinesPerCode(const QStringList& messages)
{
    const QRegularExpression line(QStringLiteral("^商品コード：(\\d+)     .*     戻し$"));
    QHash<QString, int> lines;
    for (const QString& message : messages) {
        const QRegularExpressionMatch match = line.match(message);
        if (match.hasMatch())
            ++lines[match.captured(1)];
    }
    return lines;
}

// Killed after a group's commit and before its lines reach the log: the next run writes them
// (each goods that holds its backup prices again once, none twice) before it goes on.
TEST_F(RestoreBinary, KilledBetweenAGroupsCommitAndItsLinesTheNextRunWritesThemOnce)
{
    const QList<Demo::Goods> backup = writeExchangedSince(*this, 30000);
    const Prices backupPrices = pricesOf(backup);
    LogOutPut(pos.logPath()).Write(QStringLiteral("起動"), 0);

    QProcess child;
    child.start(QStringLiteral(TRELVANIK_RESTORE_BIN),
                {QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    ASSERT_TRUE(child.waitForStarted());
    // Once the restore's own backup is done, the log's entry lock is taken: the first group is
    // journaled and committed, then its lines wait for the lock. The kill comes once its commit
    // is seen.
    while (!logMessages().contains(QStringLiteral("復元開始     ") + backupDir()) &&
           !child.waitForFinished(1)) {
    }
    ASSERT_EQ(child.state(), QProcess::Running);
    const QString folder = KilledRun::backupFolder(pos.logPath());
    ASSERT_FALSE(folder.isEmpty());
    {
        KilledRun::HeldEntryLock lock(pos.logPath());
        ASSERT_TRUE(lock.held());
        KilledRun::JournalGroups groups;
        while ((groups = KilledRun::journalGroups(folder)).lastEnded < 1 &&
               !child.waitForFinished(1)) {
        }
        const auto was = backupPrices.at(groups.firstCodeOfLast);
        while (child.state() == QProcess::Running && prices().at(groups.firstCodeOfLast) != was &&
               !child.waitForFinished(1)) {
        }
        ASSERT_EQ(child.state(), QProcess::Running) << "the run ended before a group was seen";
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
    }
    int putBack = 0;
    for (const auto& [code, now] : prices())
        putBack += now == backupPrices.at(code);
    EXPECT_GT(putBack, 0);
    EXPECT_TRUE(restoredLinesPerCode(logMessages()).isEmpty());

    const Outcome rerun = runBinary({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err.toStdString();
    EXPECT_EQ(prices(), backupPrices);
    const QHash<QString, int> lines = restoredLinesPerCode(logMessages());
    EXPECT_EQ(lines.size(), qsizetype(backupPrices.size()));
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/trelvanik.journal.done")));
}

TEST_F(RestoreBinary, ALongRunDrawsAProgressBarOnAStandardErrorThatIsATerminal)
{
    const QList<Demo::Goods> backup = writeExchangedSince(*this, 60000);
    const QByteArray program(TRELVANIK_RESTORE_BIN);
    const QByteArray stamp(kStamp);
    // A phase draws its bar once it has run this long: at once, however fast the machine.
    const EnvironmentGuard drawAtOnce("TRELVANIK_PROGRESS_AFTER_MS", QByteArray("0"));

    const ChildProgram::TerminalOutcome ran =
        ChildProgram::runOnTerminal(program, {"--yes", stamp}, /*outputToNull=*/true);
    const QByteArray& shown = ran.shown;
    ASSERT_TRUE(WIFEXITED(ran.status));
    EXPECT_EQ(WEXITSTATUS(ran.status), 0);
    EXPECT_EQ(prices(), pricesOf(backup));

    const QString text = QString::fromUtf8(shown);
    EXPECT_TRUE(text.contains(
        QRegularExpression(QStringLiteral("\\r復元 \\[#+-*\\] +\\d+% \\d+/%1").arg(backup.size()))))
        << shown.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("100% %1/%1").arg(backup.size())));
    // The bar's line is cleared at the end.
    EXPECT_TRUE(shown.endsWith("\r\x1b[K")) << shown.right(40).toStdString();
}

// The log never stops the restore, but a restore whose lines did not all reach it ends with exit
// code 1 and says where and why; a file-size limit (SIGXFSZ) does not end the program.
TEST_F(RestoreBinary, LogThatLosesLinesEndsTheRestoreWithExitCode1AndTheCause)
{
    pos.writeGoods({goods("100000000001", 1050, 1030), goods("100000000002", 2200, 2160)});
    {
        LogOutPut log(pos.logPath());
        for (int n = 0; n < 800; ++n)
            log.Write(QByteArray("earlier"), 0);
    }
    // The goods master and its journal stay far below the limit; the next log line does not.
    const rlim_t limit = rlim_t(TestFiles::read(pos.logPath()).size()) + 61;
    QProcess child;
    child.setChildProcessModifier([limit] {
        const struct rlimit files = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &files);
    });
    child.start(QStringLiteral(TRELVANIK_RESTORE_BIN),
                {QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by signal " << child.exitCode();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 1) << err.toStdString();
    // The restore's backup lines, "復元開始", a "戻し" line and "1件復元".
    EXPECT_EQ(err, QStringLiteral("ログに記録できませんでした（5件）: ") + pos.logPath() +
                       QStringLiteral(": ") + Causes::ofErrno(EFBIG) + QLatin1Char('\n'));
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardOutput()).contains(QStringLiteral("集計")));
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
    EXPECT_EQ(prices().at(QStringLiteral("100000000002")), std::pair(2200, 2160));
}

// A log that is no regular file stops the restore before anything changes, naming the log.
TEST_F(RestoreBinary, LogThatIsNoRegularFileStopsTheRestoreBeforeAnyChange)
{
    const QString outside = pos.installDir() + QStringLiteral("/outside.txt");
    const struct
    {
        const char* what;
        std::function<bool(const QString&)> make;
        QString reason;
    } cases[] = {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; },
         QStringLiteral("ファイルではなく FIFO です")},
        {"a folder", [](const QString& p) { return QDir().mkpath(p); },
         QStringLiteral("ファイルではなくフォルダです")},
        {"a link to another file",
         [&](const QString& p) {
             TestFiles::write(outside, "precious");
             return QFile::link(outside, p);
         },
         QStringLiteral("シンボリックリンクです（たどりません）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pos.writeGoods({goods("100000000001", 1050, 1030), goods("100000000002", 2160, 2200)});
        ASSERT_TRUE(c.make(pos.logPath()));
        const Outcome outcome = runBinary({QStringLiteral("--yes"), QString::fromLatin1(kStamp)});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.err.contains(pos.logPath() + QStringLiteral(": ") + c.reason))
            << outcome.err.toStdString();
        EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1050, 1030));
        QFile::remove(pos.logPath());
        QDir(pos.logPath()).removeRecursively();
    }
    EXPECT_EQ(TestFiles::read(outside), "precious");
}

} // namespace
