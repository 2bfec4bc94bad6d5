// The log file on disk, shared by the log writer and the run lock: opening and the two locks.
#include "LogFile.h"

#include "platform/FileLookup.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kTextWidth = LogFile::kRecordSize - 2;

int openReadWrite(const QByteArray& path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_EXCL: when another program creates the log at the same moment, its header stands and
// this one opens that file.
bool createEmptyLog(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST;
    const bool written = LogFile::writeAt(fd, LogFile::record("0"), 0);
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    errno = savedErrno;
    return written && closed;
}

bool setLock(int fd, short type, off_t start, off_t length)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

} // namespace

namespace LogFile {

bool writeAt(int fd, const QByteArray& bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.constData() + done, bytes.size() - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray record(QByteArray text)
{
    text = text.left(kTextWidth);
    text.append(QByteArray(kTextWidth - text.size(), ' '));
    text.append("\r\n");
    return text;
}

int openOrCreate(const QString& path)
{
    // The POS's Windows does not tell "TRELVANIK.LOG" from "Trelvanik.LOG".
    const QByteArray nativePath = QFile::encodeName(FileLookup::resolveCaseBlind(path));
    if (nativePath.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = openReadWrite(nativePath);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    if (!createEmptyLog(nativePath))
        return -1;
    return openReadWrite(nativePath);
}

bool tryLock(int fd, off_t start, off_t length)
{
    if (!setLock(fd, F_WRLCK, start, length)) {
        // Classic record locks of another program answer EACCES where ours answer EAGAIN.
        if (errno == EACCES)
            errno = EAGAIN;
        return false;
    }
    return true;
}

void unlock(int fd, off_t start, off_t length)
{
    setLock(fd, F_UNLCK, start, length);
}

} // namespace LogFile
