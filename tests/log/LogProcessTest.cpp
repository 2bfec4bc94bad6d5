// The log shared between processes: entry numbers under the header lock, and the run lock.
#include "log/LogFile.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"

#include "LogLines.h"
#include "TestFiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 120000; // a hang, not a speed limit

// A log_child process, ended (standard input closed, then waited for) when it goes.
class Child
{
public:
    explicit Child(const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral(LOG_CHILD));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // The first line the child prints.
    QByteArray firstLine()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(kWaitMs)) {
        }
        return m_process.readLine().trimmed();
    }
    // Closes its standard input, which ends a holding child, and waits for its end.
    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kWaitMs) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }

private:
    QProcess m_process;
};

class LogProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Trelvanik.LOG");
    }

    // Runs writer processes, one per prefix, at the same time, each writing `count` entries;
    // `meanwhile` runs here while they write.
    void writeConcurrently(const QStringList& prefixes, int count,
                           const std::function<void()>& meanwhile = {})
    {
        std::vector<std::unique_ptr<Child>> writers;
        for (const QString& prefix : prefixes)
            writers.push_back(std::make_unique<Child>(
                QStringList{"write", path, QString::number(count), prefix}));
        if (meanwhile)
            meanwhile();
        for (auto& writer : writers)
            EXPECT_TRUE(writer->finish());
    }

    // Every entry of the file is a whole record; each prefix's entries are all there, once,
    // in the order their writer wrote them.
    void expectAllEntries(const QStringList& prefixes, int count)
    {
        const int total = prefixes.size() * count;
        const QByteArray bytes = TestFiles::read(path);
        ASSERT_EQ(bytes.size(), qsizetype(total + 1) * 122);
        EXPECT_EQ(bytes.left(122), LogFile::record(QByteArray::number(total)));
        for (int k = 1; k <= total; ++k)
            ASSERT_TRUE(bytes.mid(qsizetype(k) * 122 + 120, 2) == "\r\n") << "entry " << k;

        QHash<QString, int> lastSeen;
        QSet<QString> seen;
        for (const LogLines::Entry& entry : LogLines::read(path)) {
            EXPECT_FALSE(seen.contains(entry.message)) << entry.message.toStdString();
            seen.insert(entry.message);
            const QStringList parts = entry.message.split(' ');
            ASSERT_EQ(parts.size(), 2) << entry.message.toStdString();
            EXPECT_EQ(parts[1].toInt(), lastSeen.value(parts[0]) + 1)
                << entry.message.toStdString();
            lastSeen[parts[0]] = parts[1].toInt();
        }
        EXPECT_EQ(seen.size(), total);
        for (const QString& prefix : prefixes)
            EXPECT_EQ(lastSeen.value(prefix), count) << prefix.toStdString();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(LogProcessTest, TwoProcessesWritingAtOnceNeverShareAnEntry)
{
    // Created first, so both writers open the same file.
    LogOutPut creator(path);
    const QStringList prefixes{"A", "B"};
    writeConcurrently(prefixes, 3000);
    expectAllEntries(prefixes, 3000);
}

TEST_F(LogProcessTest, RunLockOfAnotherProcessRefusesUntilItEnds)
{
    Child holder({"hold", path});
    ASSERT_EQ(holder.firstLine(), "held");

    QString why;
    EXPECT_EQ(RunLock::tryAcquire(path, &why), nullptr);
    EXPECT_TRUE(why.contains(path)) << why.toStdString();
    // Refused again, as long as the holder lives, also without a reason asked for.
    EXPECT_EQ(RunLock::tryAcquire(path, nullptr), nullptr);
    Child second({"hold", path});
    EXPECT_TRUE(second.firstLine().startsWith("refused: ")) << "a third process is refused too";
    EXPECT_TRUE(second.finish());

    ASSERT_TRUE(holder.finish());
    EXPECT_NE(RunLock::tryAcquire(path, &why), nullptr);
}

TEST_F(LogProcessTest, RunLockEndsWithAKilledHolder)
{
    Child holder({"hold", path});
    ASSERT_EQ(holder.firstLine(), "held");
    ASSERT_EQ(RunLock::tryAcquire(path, nullptr), nullptr);
    holder.kill();
    EXPECT_NE(RunLock::tryAcquire(path, nullptr), nullptr);
}

TEST_F(LogProcessTest, RunLockHeldHereRefusesOtherProcessesUntilDestroyed)
{
    auto lock = RunLock::tryAcquire(path, nullptr);
    ASSERT_NE(lock, nullptr);
    // A second lock in this very process is refused as well.
    EXPECT_EQ(RunLock::tryAcquire(path, nullptr), nullptr);
    {
        Child other({"hold", path});
        EXPECT_TRUE(other.firstLine().startsWith("refused: "));
        EXPECT_TRUE(other.finish());
    }
    lock.reset();
    Child other({"hold", path});
    EXPECT_EQ(other.firstLine(), "held");
    EXPECT_TRUE(other.finish());
}

TEST_F(LogProcessTest, EntriesAreWrittenWhileAnotherProcessHoldsTheRunLock)
{
    LogOutPut log(path);
    Child holder({"hold", path});
    ASSERT_EQ(holder.firstLine(), "held");

    // The header record stays free for entries while the run lock is held.
    const int probe = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_TRUE(LogFile::tryLock(probe, LogFile::kEntryLockStart, LogFile::kEntryLockLength));
    ::close(probe);

    // Two writer processes and this one, all while the run lock is held.
    writeConcurrently({"C", "D"}, 500, [&] {
        for (int n = 1; n <= 500; ++n)
            log.Write("E " + QByteArray::number(n), 0);
    });
    expectAllEntries({"C", "D", "E"}, 500);
    EXPECT_TRUE(holder.finish());
}

TEST_F(LogProcessTest, RunLockCreatesAMissingLogLikeTheLogDoes)
{
    ASSERT_NE(RunLock::tryAcquire(path, nullptr), nullptr);
    EXPECT_EQ(TestFiles::read(path), LogFile::record("0"));
}

TEST_F(LogProcessTest, RunLockOnALogThatCannotBeOpenedIsRefusedWithTheReason)
{
    const QString missing = dir.filePath("missing/Trelvanik.LOG");
    QString why;
    EXPECT_EQ(RunLock::tryAcquire(missing, &why), nullptr);
    EXPECT_TRUE(why.contains(missing)) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

} // namespace
