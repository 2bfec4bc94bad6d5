// Reads the operation log's ring back.
#include "LogRing.h"

#include "LogFile.h"
#include "LogOutPut.h"
#include "platform/FileLookup.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStampWidth = 19; // "yyyy/MM/dd hh:mm:ss"

// The message of one 120-byte entry text: after the stamp, a blank, the level's tag (none for
// level 0), a blank.
QByteArray messageOf(const QByteArray& text)
{
    QByteArray rest = text.mid(kStampWidth + 1);
    rest = rest.startsWith('[') ? rest.mid(6) : rest.mid(1);
    while (!rest.isEmpty() && rest.back() == ' ')
        rest.chop(1);
    return rest;
}

int headerValue(const QByteArray& header)
{
    bool ok = false;
    const int value = header.left(5).trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

namespace LogRing {

std::optional<QList<QByteArray>> messages(const QString& logPath)
{
    const QByteArray path = QFile::encodeName(FileLookup::resolveCaseBlind(logPath));
    struct stat status;
    if (path.isEmpty() || ::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const int kRecord = LogFile::kRecordSize;
    const int whole = int(bytes.size() / kRecord) - 1; // entries in the file
    const int last = headerValue(bytes.left(kRecord));
    QList<QByteArray> result;
    if (last < 1 || last > whole || last > LogFile::kEntryCount)
        return result;
    const auto entry = [&](int k) { return messageOf(bytes.mid(qsizetype(k) * kRecord, 120)); };
    // A full ring has wrapped: the entries past the header's one are the oldest.
    if (whole >= LogFile::kEntryCount) {
        for (int k = last + 1; k <= LogFile::kEntryCount; ++k)
            result.append(entry(k));
    }
    for (int k = 1; k <= last; ++k)
        result.append(entry(k));
    return result;
}

std::optional<QSet<QByteArray>> messagesAfterLast(const QList<QByteArray>& ring,
                                                  const QByteArray& message)
{
    const qsizetype at = ring.lastIndexOf(message);
    if (at < 0)
        return std::nullopt;
    return QSet<QByteArray>(ring.begin() + at + 1, ring.end());
}

} // namespace LogRing
