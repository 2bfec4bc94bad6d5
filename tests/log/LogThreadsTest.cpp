// One log written from two threads at once, as the window's thread and the run's worker may:
// every entry reaches the file, once, and a group's entries stand together.
#include "log/LogOutPut.h"

#include "LogLines.h"

#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int kSingles = 3000; // entries the first thread writes one by one
constexpr int kGroups = 300;   // groups the second thread writes
constexpr int kGroupSize = 10; // entries in each of them

QByteArray single(int i)
{
    return QByteArray("single ") + QByteArray::number(i).rightJustified(4, '0');
}

QByteArray grouped(int group, int k)
{
    return QByteArray("group ") + QByteArray::number(group).rightJustified(3, '0') + ' ' +
           QByteArray::number(k).rightJustified(2, '0');
}

// One thread writes the singles, another the groups, into a new log at `path`, both at once.
// True when the log reports nothing lost.
bool writeFromTwoThreads(const QString& path)
{
    LogOutPut log(path);
    const LogOutPut::Mark before = log.mark();
    // Both threads start writing only once both are running, so that their writes overlap.
    std::atomic<int> ready{0};
    auto waitForBoth = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            QThread::yieldCurrentThread();
    };
    std::unique_ptr<QThread> singles(QThread::create([&] {
        waitForBoth();
        for (int i = 0; i < kSingles; ++i)
            log.Write(single(i), 0);
    }));
    std::unique_ptr<QThread> groups(QThread::create([&] {
        waitForBoth();
        for (int g = 0; g < kGroups; ++g) {
            std::vector<LogOutPut::Entry> entries;
            for (int k = 0; k < kGroupSize; ++k)
                entries.push_back({grouped(g, k), 0});
            log.Write(entries);
        }
    }));
    singles->start();
    groups->start();
    singles->wait();
    groups->wait();
    return !log.failureSince(before).has_value();
}

TEST(LogThreads, TwoThreadsWritingAtOnceLoseNoEntryAndSplitNoGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Which thread writes first is the system's choice: a round in which one thread happened to
    // finish before the other began would show nothing, so rounds go on until one has shown
    // the two threads' entries mixed in the ring. Every round must keep every entry.
    bool mixed = false;
    for (int round = 0; round < 5 && !mixed; ++round) {
        SCOPED_TRACE(round);
        const QString path = dir.filePath(QStringLiteral("Trelvanik%1.LOG").arg(round));
        EXPECT_TRUE(writeFromTwoThreads(path));

        const QStringList lines = LogLines::messages(path);
        ASSERT_EQ(lines.size(), kSingles + kGroups * kGroupSize);
        EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());

        // Each thread's entries in the order it wrote them; each group's entries one after the
        // other.
        int nextSingle = 0;
        int nextGroup = 0;
        for (int n = 0; n < lines.size();) {
            if (lines[n] == QString::fromLatin1(single(nextSingle))) {
                ++nextSingle;
                ++n;
                continue;
            }
            ASSERT_LT(nextGroup, kGroups)
                << "unexpected entry " << n << ": " << lines[n].toStdString();
            for (int k = 0; k < kGroupSize; ++k, ++n) {
                ASSERT_LT(n, lines.size());
                ASSERT_EQ(lines[n], QString::fromLatin1(grouped(nextGroup, k))) << "entry " << n;
            }
            mixed = mixed || (nextSingle > 0 && nextSingle < kSingles);
            ++nextGroup;
        }
        EXPECT_EQ(nextSingle, kSingles);
        EXPECT_EQ(nextGroup, kGroups);
    }
    EXPECT_TRUE(mixed) << "the two threads never wrote at the same time";
}

} // namespace
