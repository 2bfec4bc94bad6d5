// Files that must be regular files: read without ever waiting on a FIFO or opening a device.
#include "RegularFile.h"

#include "platform/Causes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

std::optional<QByteArray> readAll(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // Looked at before it is opened: opening a device may do something of its own.
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // O_NONBLOCK: should the entry become a FIFO in between, the open does not wait for a writer;
    // fstat then refuses it.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[1 << 16];
    while (read) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            read = n == 0;
            break;
        }
        content.append(buffer, n);
    }
    ::close(fd);
    if (!read)
        return std::nullopt;
    return content;
}

QString notRegular(mode_t mode)
{
    return Causes::notRegularFile(mode);
}

QString osReason(int error)
{
    return Causes::ofErrno(error);
}

} // namespace RegularFile
