// Entries that stand where a regular file is expected (a FIFO, a folder, a device), for the tests
// that show such an entry is read as missing and never waited on.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace NotRegularFiles {

struct Kind
{
    const char* what;
    // Makes the entry at the path; false where this machine does not allow it.
    std::function<bool(const QString&)> make;
};

inline std::vector<Kind> kinds()
{
    return {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; }},
        {"a folder", [](const QString& p) { return QDir().mkpath(p); }},
        // The zero device: a read of it would never end. Making one needs a privilege.
        {"a device",
         [](const QString& p) {
             return ::mknod(QFile::encodeName(p), S_IFCHR | 0600, makedev(1, 5)) == 0;
         }},
    };
}

// Runs `read` on a thread of its own. When it has not returned after a minute (stuck on the
// entry at `path`, a FIFO without a writer), gives the FIFO a writer so that it ends, and
// returns false. A hang guard, not a speed limit.
inline bool endsWithoutWaiting(const QString& path, const std::function<void()>& read)
{
    auto reading = std::async(std::launch::async, read);
    if (reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    reading.wait();
    return false;
}

} // namespace NotRegularFiles
