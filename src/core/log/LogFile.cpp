// The log file on disk, shared by the log writer and the run lock: opening and the two locks.
#include "LogFile.h"

#include "platform/FileLookup.h"
#include "platform/RegularFile.h"
#include "platform/SharedRights.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTextWidth = LogFile::kRecordSize - 2;

// Opens an entry already looked at with lstat: O_NOFOLLOW, should it have become a link in
// between; O_NONBLOCK, should it have become a FIFO (fstat then refuses it).
int openExisting(const QByteArray& path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new log holding the header of an empty ring, open for reading and writing. O_EXCL: when
// another program creates the log at the same moment, this one fails with EEXIST and opens that
// file instead; O_EXCL also refuses a link in the log's place.
int createEmptyLog(const QByteArray& path)
{
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Every user of the shop's group writes the one log: it takes the rights its folder gives
    // the group, whoever makes it.
    const QString shown = QFile::decodeName(path);
    const bool given = bool(SharedRights::giveIn(fd, QFileInfo(shown).absolutePath(), shown, 0666));
    if (!given || !LogFile::writeAt(fd, LogFile::record("0"), 0)) {
        const int savedErrno = errno;
        if (!given)
            ::unlink(path.constData()); // a log the group cannot share is not left behind
        ::close(fd);
        errno = savedErrno;
        return -1;
    }
    return fd;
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
        if (n == 0)
            errno = EIO; // no progress and no reason given
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray record(QByteArray text)
{
    endRecord(text, 0);
    return text;
}

void endRecord(QByteArray& records, qsizetype start)
{
    const qsizetype textEnd = start + kTextWidth;
    if (records.size() > textEnd)
        records.truncate(textEnd);
    else
        records.append(textEnd - records.size(), ' ');
    records.append("\r\n");
}

QString locate(const QString& path)
{
    // The POS's Windows does not tell "TRELVANIK.LOG" from "Trelvanik.LOG".
    return FileLookup::resolveCaseBlind(path);
}

Result<int> openOrCreate(const QString& located)
{
    const QByteArray nativePath = QFile::encodeName(located);
    const auto refuse = [&located](int error, const QString& reason) {
        Failure failure{Error::onFile(Error::Kind::FileSystem, located, reason)};
        errno = error;
        return failure;
    };
    if (nativePath.isEmpty())
        return refuse(ENOENT, RegularFile::osReason(ENOENT));
    // Another program may create the log between the look and the creation: then look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat status = {};
        int fd;
        if (::lstat(nativePath.constData(), &status) == 0) {
            // Looked at before it is opened: a link is never followed, and a device or a FIFO
            // is never opened at all.
            if (!S_ISREG(status.st_mode))
                return refuse(EINVAL, RegularFile::notRegular(status.st_mode));
            fd = openExisting(nativePath);
        } else if (errno == ENOENT) {
            fd = createEmptyLog(nativePath);
            if (fd < 0 && errno == EEXIST)
                continue;
        } else {
            return refuse(errno, RegularFile::osReason(errno));
        }
        if (fd < 0) {
            const int error = errno;
            // ELOOP: it became a link since it was looked at.
            return refuse(error, error == ELOOP ? RegularFile::notRegular(S_IFLNK)
                                                : RegularFile::osReason(error));
        }
        const bool looked = ::fstat(fd, &status) == 0;
        if (!looked || !S_ISREG(status.st_mode)) {
            const QString reason =
                looked ? RegularFile::notRegular(status.st_mode) : RegularFile::osReason(errno);
            ::close(fd);
            return refuse(EINVAL, reason);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    return refuse(EEXIST, RegularFile::osReason(EEXIST));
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
