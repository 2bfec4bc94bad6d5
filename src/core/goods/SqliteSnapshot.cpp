// A copy of a SQLite database as committed at one moment, made by the engine itself.
#include "SqliteSnapshot.h"

#include "goods/SqliteClient.h"
#include "platform/DurableFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

// An empty file under a name of its own in `folder` ("VACUUM INTO" takes an empty file), named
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

bool vacuumInto(const QString& source, const QString& target, int busyTimeoutMs, QString* error)
{
    Sqlite::Connection db;
    Sqlite::Error failure = db.open(source, Sqlite::Connection::Mode::ReadWrite, busyTimeoutMs);
    if (!failure.isError()) {
        // The destination is a bound value, never part of the statement's text.
        Sqlite::Statement vacuum;
        failure = vacuum.prepare(db, "VACUUM INTO ?1");
        if (!failure.isError()) {
            vacuum.bindString(1, target);
            if (vacuum.step() == Sqlite::Statement::Step::Done)
                return true;
            failure = vacuum.error();
        }
    }
    tell(error, QStringLiteral("%1: %2").arg(source, failure.message));
    return false;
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
    const bool made = vacuumInto(source, temporary, busyTimeoutMs, error) &&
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
