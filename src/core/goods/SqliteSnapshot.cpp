// A copy of a SQLite database as committed at one moment, made by the engine itself.
#include "SqliteSnapshot.h"

#include "goods/SqlNames.h"
#include "platform/DurableFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// One connection of its own for the length of `work`, removed afterwards. `mode` is SQLite's
// URI mode: "rw" (never create) or "ro".
bool withConnection(const QString& path, const QString& mode, int busyTimeoutMs,
                    const std::function<bool(QSqlDatabase&)>& work, QString* error)
{
    const QString name = SqlNames::uniqueConnectionName(QStringLiteral("snapshot"));
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        uri.setQuery(QStringLiteral("mode=") + mode);
        db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.isValid())
            tell(error, QStringLiteral("%1: the SQLite driver (QSQLITE) is missing").arg(path));
        else if (!db.open())
            tell(error, QStringLiteral("%1: %2").arg(path, db.lastError().text()));
        else
            done = work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// SQLite would wait for ever on a FIFO, and a folder or a device is no database.
bool isRegularFile(const QString& path, QString* error)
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
    return true;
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
    return withConnection(
        source, QStringLiteral("rw"), busyTimeoutMs,
        [&](QSqlDatabase& db) {
            QSqlQuery query(db);
            // The destination is a bound value, never part of the statement's text.
            if (query.prepare(QStringLiteral("VACUUM INTO ?"))) {
                query.addBindValue(target);
                if (query.exec())
                    return true;
            }
            tell(error, QStringLiteral("%1: %2").arg(source, query.lastError().text()));
            return false;
        },
        error);
}

} // namespace

bool SqliteSnapshot::copy(const QString& source, const QString& destination, QString* error,
                          int busyTimeoutMs)
{
    if (!isRegularFile(source, error))
        return false;
    const QString temporary = reserveTemporaryName(folderOf(destination), error);
    if (temporary.isEmpty())
        return false;
    // Made, on disk and checked under the temporary name: the destination holds a whole,
    // sound copy or nothing.
    const bool made = vacuumInto(source, temporary, busyTimeoutMs, error) &&
                      DurableFiles::sync(temporary, error) && quickCheck(temporary, error) &&
                      DurableFiles::rename(temporary, destination, error);
    if (!made)
        QFile::remove(temporary);
    return made;
}

bool SqliteSnapshot::quickCheck(const QString& path, QString* error)
{
    return withConnection(
        path, QStringLiteral("ro"), kDefaultBusyTimeoutMs,
        [&](QSqlDatabase& db) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
                tell(error, QStringLiteral("%1: %2").arg(path, query.lastError().text()));
                return false;
            }
            QStringList answer;
            while (query.next())
                answer.append(query.value(0).toString());
            if (query.lastError().type() != QSqlError::NoError) {
                tell(error, QStringLiteral("%1: %2").arg(path, query.lastError().text()));
                return false;
            }
            if (answer == QStringList{QStringLiteral("ok")})
                return true;
            tell(
                error,
                QStringLiteral("%1: quick_check: %2").arg(path, answer.join(QStringLiteral("; "))));
            return false;
        },
        error);
}
