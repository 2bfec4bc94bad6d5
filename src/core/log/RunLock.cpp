// One replacement run at a time per installation: a lock on the installation's log file.
#include "RunLock.h"
#include "platform/Causes.h"

#include "LogFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString osReason(int error)
{
    return Causes::ofErrno(error);
}

} // namespace

Result<std::unique_ptr<RunLock>> RunLock::tryAcquire(const QString& logPath)
{
    const Result<int> opened = LogFile::openOrCreate(LogFile::locate(logPath));
    if (!opened) {
        const Error& failed = opened.error();
        return Failure{Error{failed.kind,
                             QStringLiteral("ログファイルを開けません: ") + failed.cause,
                             failed.detail}};
    }
    const int fd = *opened;
    if (!LogFile::tryLock(fd, LogFile::kRunLockStart, LogFile::kRunLockLength)) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN)
            return Failure{Error{
                Error::Kind::Refused,
                QStringLiteral("別の入れ替えが実行中です（%1 がロックされています）").arg(logPath),
                {}}};
        return Failure{Error{
            Error::Kind::FileSystem,
            QStringLiteral("ログファイル %1 をロックできません: %2").arg(logPath, osReason(error)),
            osReason(error)}};
    }
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

RunLock::~RunLock()
{
    // Closing the only descriptor of this open of the file releases the lock.
    ::close(m_fd);
}
