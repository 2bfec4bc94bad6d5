// The real trelvanik-restore binary: its exit codes and messages, the lock between runs, and a
// restore killed part-way that a second run finishes.
#include "RestoreFixture.h"

#include "LogLines.h"
#include "TestFiles.h"
#include "log/RunLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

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
    const QList<Demo::Goods> edited{goods("100000000001", 1050, 1030),
                                    goods("100000000002", 2300, 2160)};
    const Row rows[] = {
        {"help", {QStringLiteral("--help")}, exchanged, reg, 0, QStringLiteral("--dry-run")},
        {"the backups listed", {}, exchanged, reg, 0, stamp},
        {"all restored", {stamp}, exchanged, reg, 0, QStringLiteral("100000000001")},
        {"a goods left alone", {stamp}, edited, reg, 1, QStringLiteral("100000000002")},
        {"a dry run with a goods left alone",
         {QStringLiteral("--dry-run"), stamp},
         edited,
         reg,
         1,
         QStringLiteral("100000000002")},
        {"an unknown option",
         {QStringLiteral("--force"), stamp},
         exchanged,
         reg,
         2,
         QStringLiteral("force")},
        {"two backups", {stamp, stamp}, exchanged, reg, 2, stamp},
        {"no installation",
         {stamp},
         exchanged,
         pos.installDir() + QStringLiteral("/none.reg"),
         2,
         QStringLiteral("INSTALLDIR")},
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
        {"no goods master in the data folder", {stamp}, {}, reg, 2, pos.goodsPath()},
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
    QString why;
    std::unique_ptr<RunLock> held = RunLock::tryAcquire(pos.logPath(), &why);
    ASSERT_TRUE(held) << why.toStdString();

    const Outcome refused = runBinary({QString::fromLatin1(kStamp)});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("実行中"))) << refused.err.toStdString();
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1050, 1030));

    held.reset();
    EXPECT_EQ(runBinary({QString::fromLatin1(kStamp)}).exitCode, 1); // 100000000002 is missing
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
}

// The log's header: the number of the entry written last.
int logEntries(const QString& path)
{
    return TestFiles::read(path).left(5).trimmed().toInt();
}

TEST_F(RestoreBinary, AKillPartWayLeavesEveryGoodsWholeAndARerunFinishes)
{
    Demo::Options options;
    options.goodsCount = 60000;
    options.allTargets = true;
    const QList<Demo::Goods> backup = Demo::makeGoods(options);
    QList<Demo::Goods> exchanged = backup;
    for (Demo::Goods& g : exchanged)
        std::swap(g.price10, g.price9);
    writeBackup(backup);
    pos.writeGoods(exchanged);

    QProcess child;
    child.start(QStringLiteral(TRELVANIK_RESTORE_BIN), {QString::fromLatin1(kStamp)});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once a group has been committed and logged, well before the last one.
    QElapsedTimer waited;
    waited.start();
    while (logEntries(pos.logPath()) < 3 && child.state() == QProcess::Running &&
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

    const Outcome rerun = runBinary({QString::fromLatin1(kStamp)});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err.toStdString();
    EXPECT_EQ(prices(), backupPrices);
    EXPECT_EQ(logMessages().last(),
              QStringLiteral("%1件復元").arg(backupPrices.size() - restored.size()));
}

} // namespace
