// One replacement run at a time per installation: a lock on the installation's log file.
#include "RunLock.h"

#include "LogFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString osReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void tell(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

} // namespace

std::unique_ptr<RunLock> RunLock::tryAcquire(const QString& logPath, QString* why)
{
    QString opened;
    QString reason;
    const int fd = LogFile::openOrCreate(logPath, &opened, &reason);
    if (fd < 0) {
        tell(why, QStringLiteral("ログファイルを開けません: %1: %2").arg(opened, reason));
        return nullptr;
    }
    if (!LogFile::tryLock(fd, LogFile::kRunLockStart, LogFile::kRunLockLength)) {
        const int error = errno;
        ::close(fd);
        tell(
            why,
            error == EAGAIN
                ? QStringLiteral("別の入れ替えが実行中です（%1 がロックされています）").arg(logPath)
                : QStringLiteral("ログファイル %1 をロックできません: %2")
                      .arg(logPath, osReason(error)));
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

RunLock::~RunLock()
{
    // Closing the only descriptor of this open of the file releases the lock.
    ::close(m_fd);
}
