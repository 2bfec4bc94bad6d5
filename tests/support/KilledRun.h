// What a test that kills a run between a group's commit and its log lines needs: the run's
// backup folder, its journal's groups, and a hold on the log's entry lock.
#pragma once

#include "LogLines.h"

#include <QFile>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace KilledRun {

// The folder the log's first "バックアップ開始" line names after `from` entries.
inline QString backupFolder(const QString& logPath, int from = 0)
{
    for (const QString& message : LogLines::messages(logPath).mid(from)) {
        if (message.startsWith(QStringLiteral("バックアップ開始     ")))
            return message.mid(QStringLiteral("バックアップ開始     ").size());
    }
    return QString();
}

// The journal's group ends ("E n") and the code of the first record of each group.
struct JournalGroups
{
    int lastEnded = 0;
    QString firstCodeOfLast;
};

inline JournalGroups journalGroups(const QString& folder)
{
    QFile file(folder + QStringLiteral("/trelvanik.journal"));
    JournalGroups groups;
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString first;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("R ") && first.isEmpty())
            first = QString::fromUtf8(QByteArray::fromHex(line.split(' ').value(1)));
        if (line.startsWith("E ")) {
            groups.lastEnded = line.mid(2).toInt();
            groups.firstCodeOfLast = first;
            first.clear();
        }
    }
    return groups;
}

// Holds the log's entry lock (the header record), as a writer in the middle of an entry does:
// the run's next group waits for it after its commit.
class HeldEntryLock
{
public:
    explicit HeldEntryLock(const QString& logPath)
        : m_fd(::open(QFile::encodeName(logPath).constData(), O_RDWR | O_CLOEXEC))
    {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 122;
        while (m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &lock) != 0)
            QThread::usleep(100);
    }
    ~HeldEntryLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldEntryLock(const HeldEntryLock&) = delete;
    HeldEntryLock& operator=(const HeldEntryLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace KilledRun
