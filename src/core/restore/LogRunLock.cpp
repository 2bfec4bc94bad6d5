// The lock that keeps one replacement or restore run at a time on an installation.
#include "LogRunLock.h"

#include "log/LogOutPut.h"
#include "platform/FileLookup.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct HeldLock
{
    explicit HeldLock(int fd) : fd(fd) {}
    ~HeldLock() { ::close(fd); } // the lock goes with the open file
    int fd;
};

} // namespace

RestoreCommand::RunLockFactory logRunLock()
{
    return [](const QString& logPath, QString* why) -> std::shared_ptr<void> {
        const QString path = FileLookup::resolveCaseBlind(logPath);
        if (!QFile::exists(path))
            LogOutPut{path}; // creates the log with the header of an empty ring
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *why = QStringLiteral("ログファイル %1 を開けません: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        // Open-file-description locks belong to this open, not to the process.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t(LogOutPut::kEntryCount + 1) * LogOutPut::kRecordSize;
        lock.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int error = errno;
            ::close(fd);
            *why = (error == EAGAIN || error == EACCES)
                       ? QStringLiteral("別の入れ替えまたは復元が実行中です（%1 がロックされて"
                                        "います）")
                             .arg(path)
                       : QStringLiteral("ログファイル %1 をロックできません: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error)));
            return nullptr;
        }
        return std::make_shared<HeldLock>(fd);
    };
}
