// A copy of a SQLite database as committed at one moment, made by the engine itself.
#include "SqliteSnapshot.h"
#include "platform/Causes.h"

#include "goods/SqliteClient.h"
#include "platform/DurableFiles.h"
#include "platform/SharedRights.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

QString osReason()
{
    return Causes::ofErrno(errno);
}

// "file: reason": the system's reason, or the engine's, kept apart as well.
Failure failedOn(Error::Kind kind, const QString& file, const QString& reason)
{
    return Failure{Error::onFile(kind, file, reason)};
}

Failure systemFailed(const QString& file)
{
    return failedOn(Error::Kind::FileSystem, file, osReason());
}

// SQLite would wait for ever on a FIFO, and a folder or a device is no database. The file's
// permission bits go to `mode`.
Result<mode_t> regularFileMode(const QString& path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return systemFailed(path);
    if (!S_ISREG(status.st_mode))
        return failedOn(Error::Kind::FileSystem, path, Causes::notRegularFile(status.st_mode));
    return mode_t(status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The temporary file was made for the owner alone: the copy takes the rights its folder gives
// the shop's group, and is never readable by anyone the master was hidden from.
Result<void> giveRights(const QString& path, const QString& folder, mode_t master)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return systemFailed(path);
    Result<void> given =
        SharedRights::giveIn(fd, folder, path, SharedRights::wantedForCopy(master));
    ::close(fd);
    return given;
}

// An empty file under a name of its own in `folder` (the copy's target), named
// so that no "GOODS*" pattern ever takes it for data.
Result<QString> reserveTemporaryName(const QString& folder)
{
    QTemporaryFile file(folder + QStringLiteral("/.snapshot-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return failedOn(Error::Kind::FileSystem, folder, file.errorString());
    return file.fileName();
}

// A file in WAL mode says so in two bytes of its header (the format's write and read versions,
// 2 each); a copy that says 1 opens in rollback mode and needs no "-wal" or "-shm" files beside
// it. The copy is this program's own file, not yet opened by anyone.
Result<void> markRollbackMode(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return systemFailed(path);
    char versions[2] = {};
    bool done = ::pread(fd, versions, 2, 18) == 2;
    if (done && (versions[0] == 2 || versions[1] == 2)) {
        const char rollback[2] = {1, 1};
        done = ::pwrite(fd, rollback, 2, 18) == 2;
    }
    if (!done) {
        const Failure failure = systemFailed(path);
        ::close(fd);
        return failure;
    }
    ::close(fd);
    return {};
}

// The engine's online backup: the database's pages as committed at one moment (one read
// transaction over the whole copy), written as they are; far cheaper than rebuilding every
// table and index as "VACUUM INTO" does. The copy is written without a journal and without
// syncs (it is synced once, whole, afterwards).
Result<void> backupInto(const QString& source, const QString& target, int busyTimeoutMs)
{
    Sqlite::Connection from;
    Sqlite::Error failure = from.open(source, Sqlite::Connection::Mode::ReadWrite, busyTimeoutMs);
    if (failure.isError())
        return failedOn(Error::Kind::Engine, source, failure.message);
    Sqlite::Connection to;
    failure = to.open(target, Sqlite::Connection::Mode::ReadWrite, busyTimeoutMs);
    if (!failure.isError())
        failure = to.execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    if (failure.isError())
        return failedOn(Error::Kind::Engine, target, failure.message);
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup)
        return failedOn(Error::Kind::Engine, source, to.lastError().message);
    const int stepped = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup); // the step's error, if any, is now the target connection's
    if (stepped != SQLITE_DONE) {
        // What concerns the copy's own file names it; the rest (a lock held past the wait, a
        // file that is no database or is damaged, a failed read) names the master.
        const Sqlite::Error failed = to.lastError();
        const int code = failed.code;
        const bool targetFailed = stepped == SQLITE_FULL || stepped == SQLITE_READONLY ||
                                  stepped == SQLITE_CANTOPEN || code == SQLITE_IOERR_WRITE ||
                                  code == SQLITE_IOERR_TRUNCATE || code == SQLITE_IOERR_FSYNC;
        const QString message =
            failed.isError() ? failed.message : QString::fromUtf8(sqlite3_errstr(stepped));
        return failedOn(Error::Kind::Engine, targetFailed ? target : source, message);
    }
    to.close();
    return markRollbackMode(target);
}

} // namespace

Result<void> SqliteSnapshot::copy(const QString& source, const QString& destination,
                                  int busyTimeoutMs)
{
    const Result<mode_t> mode = regularFileMode(source);
    if (!mode)
        return Failure{mode.error()};
    const Result<QString> temporary = reserveTemporaryName(folderOf(destination));
    if (!temporary)
        return Failure{temporary.error()};
    // Made, on disk and checked under the temporary name: the destination holds a whole,
    // sound copy or nothing.
    Result<void> made = backupInto(source, *temporary, busyTimeoutMs);
    if (made)
        made = giveRights(*temporary, folderOf(destination), *mode);
    if (made) {
        // The copy's sync (the disk's time) and its check (read back from the system's cache,
        // the processor's time) overlap; it takes its name only once both are done. A failed
        // sync is told before a failed check, as when they ran one after the other.
        std::future<Result<void>> synced;
        try {
            synced = std::async(std::launch::async,
                                [&temporary] { return DurableFiles::sync(*temporary); });
        } catch (const std::system_error&) { // no thread to be had: one after the other
        }
        made = synced.valid() ? Result<void>() : DurableFiles::sync(*temporary);
        const Result<void> checked = made ? quickCheck(*temporary) : Result<void>();
        if (synced.valid())
            made = synced.get();
        if (made)
            made = checked;
    }
    if (made)
        made = DurableFiles::rename(*temporary, destination);
    if (!made)
        QFile::remove(*temporary);
    return made;
}

Result<void> SqliteSnapshot::quickCheck(const QString& path)
{
    Sqlite::Connection db;
    Sqlite::Error failure =
        db.open(path, Sqlite::Connection::Mode::ReadOnly, kDefaultBusyTimeoutMs);
    Sqlite::Statement check;
    if (!failure.isError())
        failure = check.prepare(db, "PRAGMA quick_check");
    QStringList answer;
    if (!failure.isError()) {
        Sqlite::Statement::Step step;
        while ((step = check.step()) == Sqlite::Statement::Step::Row)
            answer.append(check.string(0));
        if (step == Sqlite::Statement::Step::Failed)
            failure = check.error();
    }
    if (failure.isError())
        return failedOn(Error::Kind::Engine, path, failure.message);
    if (answer == QStringList{QStringLiteral("ok")})
        return {};
    return failedOn(Error::Kind::Engine, path,
                    QStringLiteral("quick_check: ") + answer.join(QStringLiteral("; ")));
}
