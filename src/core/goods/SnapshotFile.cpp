// A new SQLite file filled row by row, complete or absent.
#include "SnapshotFile.h"

#include "goods/SqlNames.h"
#include "platform/AppError.h"
#include "platform/DurableFiles.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

SnapshotFile::SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns)
    : m_path(path), m_partialPath(path + QStringLiteral(".partial"))
{
    QFile::remove(m_partialPath); // left by a run that died midway
    if (sqlite3_open_v2(QFile::encodeName(m_partialPath).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                        nullptr) != SQLITE_OK) {
        const QString reason =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        closeFile();
        raise(reason);
    }

    QStringList definitions;
    QStringList marks;
    for (const Column& column : columns) {
        definitions.append(SqlNames::quoted(column.first) + QLatin1Char(' ') + column.second);
        marks.append(QStringLiteral("?"));
    }
    // The file is synced once, whole, before it takes its name: no journal is needed.
    execute("PRAGMA journal_mode = OFF");
    execute("PRAGMA synchronous = OFF");
    execute(QStringLiteral("CREATE TABLE %1 (%2)")
                .arg(SqlNames::quoted(table), definitions.join(u", "))
                .toUtf8()
                .constData());
    execute("BEGIN");
    const QByteArray insert = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                                  .arg(SqlNames::quoted(table), marks.join(u','))
                                  .toUtf8();
    if (sqlite3_prepare_v3(m_db, insert.constData(), -1, SQLITE_PREPARE_PERSISTENT, &m_insert,
                           nullptr) != SQLITE_OK)
        raiseEngineError();
}

SnapshotFile::~SnapshotFile()
{
    closeFile();
    if (!m_finished)
        QFile::remove(m_partialPath);
}

void SnapshotFile::closeFile()
{
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
}

void SnapshotFile::raise(const QString& reason) const
{
    throw AppError(QStringLiteral("バックアップ %1 を書けません: %2").arg(m_path, reason));
}

void SnapshotFile::raiseEngineError() const
{
    raise(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SnapshotFile::execute(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        raiseEngineError();
}

void SnapshotFile::check(int result) const
{
    if (result != SQLITE_OK)
        raiseEngineError();
}

void SnapshotFile::setNull(int column)
{
    check(sqlite3_bind_null(m_insert, column + 1));
}

void SnapshotFile::setInteger(int column, qint64 value)
{
    check(sqlite3_bind_int64(m_insert, column + 1, value));
}

void SnapshotFile::setReal(int column, double value)
{
    check(sqlite3_bind_double(m_insert, column + 1, value));
}

void SnapshotFile::setText(int column, QByteArrayView utf8)
{
    // An empty text stays a text: a null pointer would bind NULL.
    check(sqlite3_bind_text(m_insert, column + 1, utf8.isEmpty() ? "" : utf8.data(),
                            int(utf8.size()), SQLITE_TRANSIENT));
}

void SnapshotFile::setBlob(int column, QByteArrayView bytes)
{
    // A blob of no bytes stays a blob, not NULL.
    check(bytes.isEmpty() ? sqlite3_bind_zeroblob(m_insert, column + 1, 0)
                          : sqlite3_bind_blob(m_insert, column + 1, bytes.data(), int(bytes.size()),
                                              SQLITE_TRANSIENT));
}

void SnapshotFile::storeRow()
{
    const int result = sqlite3_step(m_insert);
    sqlite3_reset(m_insert);
    sqlite3_clear_bindings(m_insert);
    if (result != SQLITE_DONE)
        raiseEngineError();
}

void SnapshotFile::finish()
{
    execute("COMMIT");
    closeFile();
    QString error;
    if (!DurableFiles::sync(m_partialPath, &error))
        raise(QStringLiteral("ディスクに書き込めません: ") + error);
    // The new name itself must survive a power cut.
    if (!DurableFiles::rename(m_partialPath, m_path, &error))
        raise(QStringLiteral("名前を変えられません: ") + error);
    m_finished = true;
}
