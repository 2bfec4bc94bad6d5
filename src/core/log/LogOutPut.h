// The operation log: a ring of 50000 fixed 122-byte entries behind a 122-byte header.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class LogOutPut
{
public:
    static constexpr int kRecordSize = 122;
    static constexpr int kTextWidth = 120;
    static constexpr int kEntryCount = 50000;
    static constexpr int kMessageWidth = 94;

    // Opens the log at `path`, creating it with an empty header when missing. Never fails
    // towards the caller: without a usable file every Write is dropped.
    explicit LogOutPut(const QString& path);
    ~LogOutPut();
    LogOutPut(const LogOutPut&) = delete;
    LogOutPut& operator=(const LogOutPut&) = delete;

    // One entry: date and time, the tag of `level` (0 none, 1 "[WAR]", 2 "[ERR]", else
    // "[INF]"), the first 94 bytes of `message` with control bytes (below 0x20) as blanks.
    // The header's read and the two writes hold a lock on the header record, so writers in
    // other processes never share an entry number. When the lock cannot be had (a file system
    // without locks, or a holder stuck for two seconds) the entry is written without it.
    // Never fails towards the caller.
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

private:
    int m_fd = -1;
};
