// The operation log: a ring of 50000 fixed 122-byte entries behind a 122-byte header.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QString>

#include <optional>
#include <vector>

// Any thread may write: the run's worker thread writes the job's lines while the window's thread
// may write its own (see m_mutex).
class LogOutPut
{
public:
    static constexpr int kRecordSize = 122;
    static constexpr int kTextWidth = 120;
    static constexpr int kEntryCount = 50000;
    static constexpr int kMessageWidth = 94;

    // Opens the log at `path`, creating it with an empty header when missing. Never fails
    // towards the caller: without a usable file every Write is dropped (and told by
    // failureSince). The log must be a regular file: a symbolic link in its place is refused,
    // never followed, and so is a folder, a FIFO or a device.
    explicit LogOutPut(const QString& path);
    ~LogOutPut();
    LogOutPut(const LogOutPut&) = delete;
    LogOutPut& operator=(const LogOutPut&) = delete;

    // One entry: date and time, the tag of `level` (0 none, 1 "[WAR]", 2 "[ERR]", else
    // "[INF]"), the first 94 bytes of `message` with control bytes (below 0x20) as blanks.
    // The header's read and the two writes hold a lock on the header record, so writers in
    // other processes never share an entry number. When the lock cannot be had (a file system
    // without locks, or a holder stuck for two seconds) the entry is written without it.
    // A file whose length is no whole number of records (a write cut short by a kill or a
    // full disk) is cut back to its whole records before the entry goes in, and the entry then
    // never lands beyond them, so the file holds nothing but whole records. Never fails towards
    // the caller: an entry that does not reach the file is counted (see failureSince).
    void Write(const QByteArray& message, qint32 level);
    // `message` in CP932.
    void Write(const QString& message, qint32 level);

    struct Entry
    {
        QByteArray message; // CP932
        qint32 level;
    };
    // Entries that belong together (one committed group of an exchange run), in this order:
    // one after the other in the ring under one hold of the header lock and one reading of the
    // clock, the header written once after them, so a thousand entries cost about what one
    // does. Each entry reads as Write would have written it. Never fails towards the caller.
    void Write(const std::vector<Entry>& entries);

    // Entries that belong together, their messages one after the other in one buffer: a group
    // of thousands of lines costs no allocation of its own per line, and clear() keeps the
    // memory for the next group.
    class Lines
    {
    public:
        // Where a message lies in text().
        struct Span
        {
            qsizetype from = 0;
            qsizetype length = 0;
        };

        // The buffer the next message is appended to, in place; end() closes it as an entry.
        QByteArray& text() { return m_text; }
        const QByteArray& text() const { return m_text; }
        // Closes what was appended to text() since the last entry as an entry of `level`;
        // its span.
        Span end(qint32 level)
        {
            const Span span{m_open, m_text.size() - m_open};
            m_entries.push_back({span, level});
            m_open = m_text.size();
            return span;
        }
        Span add(QByteArrayView message, qint32 level)
        {
            m_text.append(message);
            return end(level);
        }

        size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        QByteArrayView message(size_t i) const
        {
            const Span& span = m_entries[i].span;
            return QByteArrayView(m_text).sliced(span.from, span.length);
        }
        qint32 level(size_t i) const { return m_entries[i].level; }
        // Entry i becomes what entry order[i] was; `order` holds each entry once. The text
        // stays where it is: spans taken before still name their messages.
        void reorder(const std::vector<int>& order);
        void clear();

    private:
        struct Item
        {
            Span span;
            qint32 level;
        };
        QByteArray m_text;
        std::vector<Item> m_entries;
        std::vector<Item> m_arranged; // reorder's room, kept
        qsizetype m_open = 0;
    };
    // The same for entries kept as Lines.
    void Write(const Lines& lines);

    // The message as an entry holds it (read back by LogRing): its first 94 bytes, control
    // bytes as blanks, trailing blanks gone.
    static QByteArray storedMessage(const QByteArray& message);

    // Entries that did not reach the file: where, why, how many.
    struct Failure
    {
        QString path;   // the log file
        QString reason; // the system's reason at the last failure, e.g. "No space left on device"
        qint64 lostEntries = 0;
        // "path: reason", one line fit to show a shop user.
        QString text() const { return path + QStringLiteral(": ") + reason; }
    };
    // A moment in the life of this log: failureSince tells what was lost after it.
    struct Mark
    {
        qint64 lostBefore = 0;
    };
    Mark mark() const;
    // Nothing when every entry written since `since` reached the file (an entry counts as
    // reached once the header names it); otherwise the log's path, the reason of the last
    // failure and the number of entries lost. The log still never stops the work: its owner
    // asks at the end of a run and tells the user.
    std::optional<Failure> failureSince(Mark since) const;

private:
    // Writes `count` entries, the message and level of entry i given by `messageAt(i)` and
    // `levelAt(i)`.
    template <typename MessageAt, typename LevelAt>
    void writeEntries(size_t count, const MessageAt& messageAt, const LevelAt& levelAt);
    // Under m_mutex, from Write.
    void lose(qsizetype entries, int error);
    void lose(qsizetype entries, const QString& reason);
    // The entry the header names, after repairing a torn tail; nothing when the repair failed.
    std::optional<int> lastEntry(bool locked);

    // One writer at a time within this program. The header lock keeps other programs out, but
    // it belongs to the open file, so two threads writing through the same descriptor would both
    // hold it and take the same entry numbers; blocking every other handler of the window while
    // the worker writes would hold only as long as nobody forgot. Held for a whole Write (each
    // entry or group lands together and in order) and around the lost-entry count it updates.
    mutable QMutex m_mutex;
    int m_fd = -1;
    QString m_path;
    QString m_openFailure; // why the file is not open
    qint64 m_lost = 0;     // under m_mutex
    QString m_lastReason;  // under m_mutex
};
