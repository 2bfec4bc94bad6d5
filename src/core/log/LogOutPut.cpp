// The operation log: a ring of 50000 fixed 122-byte entries behind a 122-byte header.
#include "LogOutPut.h"
#include "platform/Causes.h"

#include "LogFile.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A log that cannot be read or written must never stop the program, so every helper
// here reports failure by its result only.

static_assert(LogOutPut::kRecordSize == LogFile::kRecordSize);
static_assert(LogOutPut::kEntryCount == LogFile::kEntryCount);

// Another writer holds the header lock for one read and two writes; one that keeps it longer
// is stuck, and the entry is then written without the lock rather than stalling the program.
constexpr auto kLockPatience = std::chrono::seconds(2);

QByteArray readHeader(int fd)
{
    char buffer[LogOutPut::kRecordSize];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// Waits for the header lock, polling so that a stuck holder cannot hang the caller. False when
// the lock could not be had: the file system refuses locks, or the holder kept it too long.
bool lockHeader(int fd)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + kLockPatience;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (LogFile::tryLock(fd, LogFile::kEntryLockStart, LogFile::kEntryLockLength))
            return true;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= giveUpAt)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

// Whether one of the eight bytes of `word` is below 0x20 (exact: a borrow out of a byte can only
// come from a byte that is itself below 0x20).
bool hasControlByte(quint64 word)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    return ((word - 0x20 * kOnes) & ~word & 0x80 * kOnes) != 0;
}

// A control byte in a message (a goods code holding CR LF, say) would break the one-line
// layout of the entry, so it is written as a blank. CP932's two-byte characters never hold a
// byte below 0x20.
// What an entry keeps of `message`, written at `out`: its first 94 bytes (at most `room`),
// control characters blanked (they would break the line). The bytes written.
qsizetype putKept(char* out, QByteArrayView message, qsizetype room = LogOutPut::kMessageWidth)
{
    const qsizetype kept = qMin(qMin(message.size(), qsizetype(LogOutPut::kMessageWidth)), room);
    if (kept <= 0)
        return 0; // an empty view may have no data at all, which memcpy must not be given
    std::memcpy(out, message.data(), size_t(kept));
    // Control bytes are rare: looked for a word at a time, blanked a byte at a time from the
    // first word that holds one. A log line is written for each of up to a million goods.
    qsizetype from = 0;
    for (quint64 word; from + 8 <= kept; from += 8) {
        std::memcpy(&word, out + from, sizeof word);
        if (hasControlByte(word))
            break;
    }
    for (qsizetype i = from; i < kept; ++i) {
        if (static_cast<unsigned char>(out[i]) < 0x20)
            out[i] = ' ';
    }
    return kept;
}

// What an entry holds before its message: the stamp, a blank, the level's tag and a blank, cut
// to the entry's text width.
QByteArray entryHead(QByteArrayView stamp, QByteArrayView tag)
{
    QByteArray head;
    head.reserve(stamp.size() + tag.size() + 2);
    head.append(stamp).append(' ').append(tag).append(' ');
    head.truncate(LogOutPut::kTextWidth);
    return head;
}

// Appends the record of one entry to `slots`: its head (entryHead) and message cut or
// blank-padded to 120 bytes, then CR LF (LogFile::endRecord's layout), written in place.
void appendEntry(QByteArray& slots, QByteArrayView head, QByteArrayView message)
{
    constexpr qsizetype kWidth = LogOutPut::kTextWidth;
    const qsizetype start = slots.size();
    slots.resize(start + LogOutPut::kRecordSize);
    char* const out = slots.data() + start;
    std::memcpy(out, head.data(), size_t(head.size())); // never empty: the stamp
    qsizetype at = head.size();
    at += putKept(out + at, message, kWidth - at);
    std::memset(out + at, ' ', size_t(kWidth - at));
    out[kWidth] = '\r';
    out[kWidth + 1] = '\n';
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

// Levels 0, 1 and 2 have tags of their own; every other level is information.
constexpr std::array<const char*, 4> kLevelTags = {"", "[WAR]", "[ERR]", "[INF]"};

size_t tagIndex(qint32 level)
{
    return level >= 0 && level <= 2 ? size_t(level) : 3;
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

} // namespace

LogOutPut::LogOutPut(const QString& path)
{
    m_path = LogFile::locate(path);
    const Result<int> opened = LogFile::openOrCreate(m_path);
    m_fd = opened ? *opened : -1;
    m_openFailure = opened ? QString() : opened.error().detail;
}

LogOutPut::~LogOutPut()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LogOutPut::Write(const QByteArray& message, qint32 level)
{
    Write(std::vector<Entry>{Entry{message, level}});
}

LogOutPut::Mark LogOutPut::mark() const
{
    const QMutexLocker lock(&m_mutex);
    return Mark{m_lost};
}

std::optional<LogOutPut::Failure> LogOutPut::failureSince(Mark since) const
{
    const QMutexLocker lock(&m_mutex);
    if (m_lost <= since.lostBefore)
        return std::nullopt;
    return Failure{m_path, m_lastReason, m_lost - since.lostBefore};
}

void LogOutPut::lose(qsizetype entries, int error)
{
    lose(entries, Causes::ofErrno(error));
}

void LogOutPut::lose(qsizetype entries, const QString& reason)
{
    m_lost += entries;
    m_lastReason = reason;
}

std::optional<int> LogOutPut::lastEntry(bool locked)
{
    // Without the header lock another writer may be lengthening the file this very moment:
    // its length then tells nothing, and the header is taken as it is.
    struct stat status;
    if (!locked || ::fstat(m_fd, &status) != 0)
        return headerValue(readHeader(m_fd));
    const off_t torn = status.st_size % kRecordSize;
    const off_t whole = status.st_size - torn;
    // A write cut short (a kill, a full disk, a file-size limit) leaves part of a record at the
    // end: it goes, so that no entry is ever written after it.
    if (torn != 0 && ::ftruncate(m_fd, whole) != 0)
        return std::nullopt;
    // No header at all: it comes first, so that an entry never lands after a gap.
    if (whole == 0) {
        if (!LogFile::writeAt(m_fd, LogFile::record("0"), 0))
            return std::nullopt;
        return 0;
    }
    const int value = headerValue(readHeader(m_fd));
    // A header that names an entry the cut took (or one never written) would put the next entry
    // beyond the end, with a gap before it: the next entry goes right after the whole records.
    const int lastWhole = int(whole / kRecordSize) - 1;
    if (torn != 0 && value > lastWhole && value < kEntryCount)
        return lastWhole;
    return value;
}

template <typename MessageAt, typename LevelAt>
void LogOutPut::writeEntries(size_t count, const MessageAt& messageAt, const LevelAt& levelAt)
{
    if (count == 0)
        return;
    const QMutexLocker oneWriter(&m_mutex);
    if (m_fd < 0) {
        lose(qsizetype(count), m_openFailure);
        return;
    }
    // Another program may write the same log: the header lock keeps two writers from taking
    // the same entry numbers. The time is read under it, so the ring's order is time order.
    const bool locked = lockHeader(m_fd);
    const QByteArray stamp = timeStamp();
    const std::optional<int> last = lastEntry(locked);
    if (!last) {
        lose(qsizetype(count), errno);
        if (locked)
            LogFile::unlock(m_fd, LogFile::kEntryLockStart, LogFile::kEntryLockLength);
        return;
    }
    // Entries in consecutive slots go out in one write; the ring's wrap starts a new one.
    int slot = *last;
    int lastWritten = 0; // entry numbers start at 1
    qsizetype written = 0;
    qsizetype pending = 0;
    QByteArray slots;
    constexpr qsizetype kFlushBytes = qsizetype(kRecordSize) * 4096;
    slots.reserve(qMin(qsizetype(count), qsizetype(4097)) * kRecordSize);
    int firstSlot = 0;
    int failure = 0;
    // Each level's head, made once a write: every entry of it has the same time.
    std::array<QByteArray, kLevelTags.size()> heads;
    auto flush = [&] {
        if (slots.isEmpty() || failure != 0)
            return;
        if (LogFile::writeAt(m_fd, slots, off_t(firstSlot) * kRecordSize)) {
            lastWritten = slot;
            written += pending;
        } else {
            failure = errno; // nothing after an entry that did not reach the file
        }
        slots.truncate(0); // keeps its memory for the next entries
        pending = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        const int next = nextEntryNumber(slot);
        if (next != slot + 1 || slots.size() >= kFlushBytes)
            flush();
        if (failure != 0)
            break;
        if (slots.isEmpty())
            firstSlot = next;
        slot = next;
        const size_t tag = tagIndex(levelAt(i));
        if (heads[tag].isEmpty())
            heads[tag] = entryHead(stamp, kLevelTags[tag]);
        appendEntry(slots, heads[tag], messageAt(i));
        ++pending;
    }
    flush();
    // The entries go first, so the header never names an entry that was not written. Entries
    // the header does not name are lost: the next write takes their slots.
    if (lastWritten > 0 &&
        !LogFile::writeAt(m_fd, LogFile::record(QByteArray::number(lastWritten)), 0)) {
        failure = errno;
        written = 0;
    }
    if (failure != 0)
        lose(qsizetype(count) - written, failure);
    if (locked)
        LogFile::unlock(m_fd, LogFile::kEntryLockStart, LogFile::kEntryLockLength);
}

void LogOutPut::Write(const std::vector<Entry>& entries)
{
    writeEntries(
        entries.size(), [&entries](size_t i) { return QByteArrayView(entries[i].message); },
        [&entries](size_t i) { return entries[i].level; });
}

void LogOutPut::Write(const Lines& lines)
{
    writeEntries(
        lines.size(), [&lines](size_t i) { return lines.message(i); },
        [&lines](size_t i) { return lines.level(i); });
}

void LogOutPut::Lines::reorder(const std::vector<int>& order)
{
    m_arranged.clear();
    m_arranged.reserve(order.size());
    for (const int at : order)
        m_arranged.push_back(m_entries[size_t(at)]);
    m_entries.swap(m_arranged);
}

void LogOutPut::Lines::clear()
{
    m_text.truncate(0); // keeps its memory
    m_entries.clear();
    m_open = 0;
}

QByteArray LogOutPut::storedMessage(const QByteArray& message)
{
    QByteArray stored(qMin(message.size(), qsizetype(kMessageWidth)), Qt::Uninitialized);
    stored.truncate(putKept(stored.data(), message));
    while (!stored.isEmpty() && stored.back() == ' ')
        stored.chop(1);
    return stored;
}

void LogOutPut::Write(const QString& message, qint32 level)
{
    Write(Cp932::encode(message), level);
}
