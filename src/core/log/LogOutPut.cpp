// The operation log: a ring of 50000 fixed 122-byte entries behind a 122-byte header.
#include "LogOutPut.h"

#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/FileLookup.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A log that cannot be read or written must never stop the program, so every helper
// here reports failure by its result only.

QByteArray record(QByteArray text)
{
    text = text.left(LogOutPut::kTextWidth);
    text.append(QByteArray(LogOutPut::kTextWidth - text.size(), ' '));
    text.append("\r\n");
    return text;
}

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

QByteArray readHeader(int fd)
{
    char buffer[LogOutPut::kRecordSize];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

bool isBlankOrControl(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
}

// The header is read back by its first five bytes; anything that is not a decimal integer
// there counts as 0.
int headerValue(const QByteArray& header)
{
    QByteArray text = header.left(5);
    while (!text.isEmpty() && isBlankOrControl(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlankOrControl(text.back()))
        text.chop(1);
    qsizetype digitsFrom = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0;
    if (text.size() == digitsFrom)
        return 0;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
    }
    return text.toInt();
}

int nextEntryNumber(int lastWritten)
{
    if (lastWritten < 0 || lastWritten >= LogOutPut::kEntryCount)
        return 1;
    return lastWritten + 1;
}

QByteArray levelTag(qint32 level)
{
    switch (level) {
    case 0:
        return {};
    case 1:
        return "[WAR]";
    case 2:
        return "[ERR]";
    default:
        return "[INF]";
    }
}

// "yyyy/MM/dd hh:mm:ss" whatever separators the system is set to use.
QByteArray timeStamp()
{
    const QDateTime now = Clock::now();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second())
        .toLatin1();
}

int openReadWrite(const QByteArray& path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new log holds only the header of an empty ring: "0".
bool createEmptyLog(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = writeAt(fd, record("0"), 0);
    return ::close(fd) == 0 && written;
}

} // namespace

LogOutPut::LogOutPut(const QString& path)
{
    // The POS's Windows does not tell "TRELVANIK.LOG" from "Trelvanik.LOG".
    const QByteArray nativePath = QFile::encodeName(FileLookup::resolveCaseBlind(path));
    if (nativePath.isEmpty())
        return;
    m_fd = openReadWrite(nativePath);
    if (m_fd >= 0 || errno != ENOENT)
        return;
    if (createEmptyLog(nativePath))
        m_fd = openReadWrite(nativePath);
}

LogOutPut::~LogOutPut()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LogOutPut::Write(const QByteArray& message, qint32 level)
{
    if (m_fd < 0)
        return;
    const int entry = nextEntryNumber(headerValue(readHeader(m_fd)));
    const QByteArray text = timeStamp() + ' ' + levelTag(level) + ' ' + message.left(kMessageWidth);
    // The entry goes first, so the header never names an entry that was not written.
    if (!writeAt(m_fd, record(text), off_t(entry) * kRecordSize))
        return;
    writeAt(m_fd, record(QByteArray::number(entry)), 0);
}

void LogOutPut::Write(const QString& message, qint32 level)
{
    Write(Cp932::encode(message), level);
}
