// The log shared between processes: entry numbers under the header lock, and the run lock.
#include "log/LogFile.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/Causes.h"

#include "LogLines.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sys/stat.h>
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
    // Waits for its end; the whole of what it printed, or nothing when it did not end normally
    // with exit code 0.
    std::optional<QByteArray> output()
    {
        if (!m_process.waitForFinished(kWaitMs) || m_process.exitStatus() != QProcess::NormalExit ||
            m_process.exitCode() != 0)
            return std::nullopt;
        return m_process.readAllStandardOutput();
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

    const Result<std::unique_ptr<RunLock>> refused = RunLock::tryAcquire(path);
    ASSERT_FALSE(refused);
    const QString why = refused.error().text();
    EXPECT_TRUE(why.contains(path)) << why.toStdString();
    EXPECT_EQ(refused.error().kind, Error::Kind::Refused);
    // Refused again, as long as the holder lives.
    EXPECT_FALSE(RunLock::tryAcquire(path));
    Child second({"hold", path});
    EXPECT_TRUE(second.firstLine().startsWith("refused: ")) << "a third process is refused too";
    EXPECT_TRUE(second.finish());

    ASSERT_TRUE(holder.finish());
    EXPECT_TRUE(RunLock::tryAcquire(path));
}

TEST_F(LogProcessTest, RunLockEndsWithAKilledHolder)
{
    Child holder({"hold", path});
    ASSERT_EQ(holder.firstLine(), "held");
    ASSERT_FALSE(RunLock::tryAcquire(path));
    holder.kill();
    EXPECT_TRUE(RunLock::tryAcquire(path));
}

TEST_F(LogProcessTest, RunLockHeldHereRefusesOtherProcessesUntilDestroyed)
{
    auto lock = RunLock::tryAcquire(path);
    ASSERT_TRUE(lock);
    // A second lock in this very process is refused as well.
    EXPECT_FALSE(RunLock::tryAcquire(path));
    {
        Child other({"hold", path});
        EXPECT_TRUE(other.firstLine().startsWith("refused: "));
        EXPECT_TRUE(other.finish());
    }
    lock->reset();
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
    ASSERT_TRUE(RunLock::tryAcquire(path));
    EXPECT_EQ(TestFiles::read(path), LogFile::record("0"));
}

TEST_F(LogProcessTest, RunLockOnALogThatCannotBeOpenedIsRefusedWithTheReason)
{
    const QString missing = dir.filePath("missing/Trelvanik.LOG");
    const Result<std::unique_ptr<RunLock>> refused = RunLock::tryAcquire(missing);
    ASSERT_FALSE(refused);
    const QString why = refused.error().text();
    EXPECT_TRUE(why.contains(missing)) << why.toStdString();
    EXPECT_EQ(refused.error().kind, Error::Kind::FileSystem);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

// A file-size limit (a full disk alike) met part-way through an entry: the process goes on, the
// entries that did not reach the file are told with the log and the reason, and the next write
// cuts back the torn entry and takes its slot.
TEST_F(LogProcessTest, FileSizeLimitLosesEntriesThatAreToldAndTheTornOneIsRepaired)
{
    {
        LogOutPut creator(path);
    }
    // The header and two entries fit; the third is cut after 50 bytes.
    const qint64 limit = 3 * 122 + 50;
    Child limited({"limited", path, QString::number(limit), "5"});
    const std::optional<QByteArray> said = limited.output();
    ASSERT_TRUE(said.has_value()) << "the writer did not go on to its end";
    EXPECT_EQ(said->trimmed(),
              "lost 3: " + QFile::encodeName(path) + ": " + Causes::ofErrno(EFBIG).toLocal8Bit());
    EXPECT_EQ(TestFiles::read(path).size(), limit);

    LogOutPut(path).Write(QByteArray("after"), 0);
    const QByteArray bytes = TestFiles::read(path);
    EXPECT_EQ(bytes.size(), 4 * 122);
    EXPECT_EQ(bytes.left(122), LogFile::record("3"));
    QStringList messages;
    for (const LogLines::Entry& entry : LogLines::read(path))
        messages.append(entry.message);
    EXPECT_EQ(messages, (QStringList{"L 1", "L 2", "after"}));
}

// The run lock refuses, with the log and the reason, what the log itself refuses: it never opens
// a FIFO (nor waits on one), never follows a link and never creates a file at a link's target.
TEST_F(LogProcessTest, RunLockRefusesALogThatIsNoRegularFile)
{
    const QString outside = dir.filePath("outside.txt");
    const struct
    {
        const char* what;
        QString log;
        std::function<bool(const QString&)> make;
        QString reason;
    } cases[] = {
        {"a FIFO", dir.filePath("fifo/Trelvanik.LOG"),
         [](const QString& p) {
             return QDir().mkpath(QFileInfo(p).path()) &&
                    ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
         },
         "ファイルではなく FIFO です"},
        {"a folder", dir.filePath("folder/Trelvanik.LOG"),
         [](const QString& p) { return QDir().mkpath(p); }, "ファイルではなくフォルダです"},
        {"a link to another file", dir.filePath("link/Trelvanik.LOG"),
         [&](const QString& p) {
             TestFiles::write(outside, "precious");
             return QDir().mkpath(QFileInfo(p).path()) && QFile::link(outside, p);
         },
         "シンボリックリンクです（たどりません）"},
        {"a link to no file", dir.filePath("dangling/Trelvanik.LOG"),
         [&](const QString& p) {
             return QDir().mkpath(QFileInfo(p).path()) &&
                    QFile::link(dir.filePath("nothing.txt"), p);
         },
         "シンボリックリンクです（たどりません）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make(c.log));
        auto attempt = std::async(std::launch::async, [&c] {
            const Result<std::unique_ptr<RunLock>> lock = RunLock::tryAcquire(c.log);
            return std::pair(bool(lock), lock ? QString() : lock.error().text());
        });
        if (attempt.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Stuck on the FIFO: give it a writer, then fail.
            const int fd = ::open(QFile::encodeName(c.log).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the run lock waited on " << c.what;
        }
        const auto [held, why] = attempt.get();
        EXPECT_FALSE(held);
        EXPECT_TRUE(why.contains(c.log + ": " + c.reason)) << why.toStdString();
    }
    EXPECT_EQ(TestFiles::read(outside), "precious");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing.txt")));
}

} // namespace
