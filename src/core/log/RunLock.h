// One replacement run at a time per installation: a lock on the installation's log file.
#pragma once

#include "platform/Result.h"

#include <QString>

#include <memory>

// Held for the length of a run that changes the goods master (the price replacement, a
// restore). It is a lock on a byte of "Trelvanik.LOG" that no entry touches, taken on an open
// of the log of its own, so it adds no file to the POS's folders, never gets in the way of the
// log's entries, and ends with its holder: on destruction, or when the holding process ends in
// any way. A second lock for the same log is refused, in another process or in this one.
class RunLock
{
public:
    // The lock on the log at `logPath` (its name matched without regard to case; a missing log
    // is created with an empty header, as the log itself does). A Refused error when another
    // run holds it, a FileSystem one when the log cannot be opened or locked at all: a run that
    // cannot show it is alone does not start either way. A log that is no regular
    // file (a symbolic link, a folder, a FIFO, a device) counts as one that cannot be opened; it
    // is refused without being opened, so a FIFO never holds the caller up.
    static Result<std::unique_ptr<RunLock>> tryAcquire(const QString& logPath);

    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    explicit RunLock(int fd) : m_fd(fd) {}

    int m_fd;
};
