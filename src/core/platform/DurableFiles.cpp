// Making what the backup writes survive a power cut.
#include "platform/DurableFiles.h"
#include "platform/Causes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

Failure failed(const QString& path, int cause)
{
    return Failure{Error::onFile(Error::Kind::FileSystem, path, Causes::ofErrno(cause))};
}

} // namespace

Result<void> DurableFiles::sync(const QString& path)
{
    // O_RDONLY serves for a folder as for a file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(path, errno);
    const bool synced = ::fsync(fd) == 0;
    // Kept before close, which may overwrite errno and hide why fsync failed.
    const int cause = errno;
    ::close(fd);
    if (!synced)
        return failed(path, cause);
    return {};
}

Result<void> DurableFiles::rename(const QString& temporary, const QString& destination)
{
    // An existing destination is replaced in one step; both paths must lie on the same filesystem,
    // or this fails with EXDEV.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(destination).constData()) != 0)
        return failed(destination, errno);
    // When this sync fails, an error comes back although the file already bears its new name.
    return sync(QFileInfo(destination).absolutePath());
}

bool DurableFiles::writeAll(int fd, const char* bytes, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write returning 0 sets no errno, so the caller would read a stale one.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // With size 10 and n 4, the next write starts at byte 4 and asks for 6.
        bytes += n;
        size -= n;
    }
    return true;
}
