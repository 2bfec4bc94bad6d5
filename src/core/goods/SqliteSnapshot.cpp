// A copy of a SQLite database as committed at one moment, made by the engine itself.
#include "SqliteSnapshot.h"

#include "goods/SqliteClient.h"
#include "platform/DurableFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void tell(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString osReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// SQLite would wait for ever on a FIFO, and a folder or a device is no database. The file's
// permission bits go to `mode`.
bool isRegularFile(const QString& path, mode_t* mode, QString* error)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        tell(error, QStringLiteral("%1: %2").arg(path, osReason()));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        tell(error, QStringLiteral("%1: not a regular file").arg(path));
        return false;
    }
    *mode = status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    return true;
}

// The copy is readable by whoever may read the master: the temporary file was made for the
// owner alone.
bool giveMode(const QString& path, mode_t mode, QString* error)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) == 0)
        return true;
    tell(error, QStringLiteral("%1: %2").arg(path, osReason()));
    return false;
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// An empty file under a name of its own in `folder` (the copy's target), named
// so that no "GOODS*" pattern ever takes it for data.
QString reserveTemporaryName(const QString& folder, QString* error)
{
    QTemporaryFile file(folder + QStringLiteral("/.snapshot-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) {
        tell(error, QStringLiteral("%1: %2").arg(folder, file.errorString()));
        return {};
    }
    return file.fileName();
}

// A file in WAL mode says so in two bytes of its header (the format's write and read versions,
// 2 each); a copy that says 1 opens in rollback mode and needs no "-wal" or "-shm" files beside
// it. The copy is this program's own file, not yet opened by anyone.
bool markRollbackMode(const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        tell(error, QStringLiteral("%1: %2").arg(path, osReason()));
        return false;
    }
    char versions[2] = {};
    bool done = ::pread(fd, versions, 2, 18) == 2;
    if (done && (versions[0] == 2 || versions[1] == 2)) {
        const char rollback[2] = {1, 1};
        done = ::pwrite(fd, rollback, 2, 18) == 2;
    }
    if (!done)
        tell(error, QStringLiteral("%1: %2").arg(path, osReason()));
    ::close(fd);
    return done;
}

// The engine's online backup: the database's pages as committed at one moment (one read
// transaction over the whole copy), written as they are; far cheaper than rebuilding every
// table and index as "VACUUM INTO" does. The copy is written without a journal and without
// syncs (it is synced once, whole, afterwards).
bool backupInto(const QString& source, const QString& target, int busyTimeoutMs, QString* error)
{
    Sqlite::Connection from;
    Sqlite::Error failure = from.open(source, Sqlite::Connection::Mode::ReadWrite, busyTimeoutMs);
    if (failure.isError()) {
        tell(error, QStringLiteral("%1: %2").arg(source, failure.message));
        return false;
    }
    Sqlite::Connection to;
    failure = to.open(target, Sqlite::Connection::Mode::ReadWrite, busyTimeoutMs);
    if (!failure.isError())
        failure = to.execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    if (failure.isError()) {
        tell(error, QStringLiteral("%1: %2").arg(target, failure.message));
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup) {
        tell(error, QStringLiteral("%1: %2").arg(source, to.lastError().message));
        return false;
    }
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
        tell(error, QStringLiteral("%1: %2").arg(targetFailed ? target : source, message));
        return false;
    }
    to.close();
    return markRollbackMode(target, error);
}

} // namespace

bool SqliteSnapshot::copy(const QString& source, const QString& destination, QString* error,
                          int busyTimeoutMs)
{
    mode_t mode = 0;
    if (!isRegularFile(source, &mode, error))
        return false;
    const QString temporary = reserveTemporaryName(folderOf(destination), error);
    if (temporary.isEmpty())
        return false;
    // Made, on disk and checked under the temporary name: the destination holds a whole,
    // sound copy or nothing.
    const bool made = backupInto(source, temporary, busyTimeoutMs, error) &&
                      giveMode(temporary, mode, error) && DurableFiles::sync(temporary, error) &&
                      quickCheck(temporary, error) &&
                      DurableFiles::rename(temporary, destination, error);
    if (!made)
        QFile::remove(temporary);
    return made;
}

bool SqliteSnapshot::quickCheck(const QString& path, QString* error)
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
    if (failure.isError()) {
        tell(error, QStringLiteral("%1: %2").arg(path, failure.message));
        return false;
    }
    if (answer == QStringList{QStringLiteral("ok")})
        return true;
    tell(error, QStringLiteral("%1: quick_check: %2").arg(path, answer.join(QStringLiteral("; "))));
    return false;
}
