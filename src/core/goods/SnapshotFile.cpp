// A new SQLite file filled row by row, complete or absent.
#include "SnapshotFile.h"

#include "goods/SqlNames.h"
#include "platform/AppError.h"
#include "platform/DurableFiles.h"

#include <QFile>
#include <QStringList>

SnapshotFile::SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns)
    : m_path(path), m_partialPath(path + QStringLiteral(".partial"))
{
    QFile::remove(m_partialPath); // left by a run that died midway
    const Sqlite::Error error = m_db.open(m_partialPath, Sqlite::Connection::Mode::Create, 0);
    if (error.isError())
        raise(error.message);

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
                .toUtf8());
    execute("BEGIN");
    const Sqlite::Error prepared =
        m_insert.prepare(m_db,
                         QStringLiteral("INSERT INTO %1 VALUES (%2)")
                             .arg(SqlNames::quoted(table), marks.join(u','))
                             .toUtf8(),
                         true);
    if (prepared.isError())
        raise(prepared.message);
}

SnapshotFile::~SnapshotFile()
{
    closeFile();
    if (!m_finished)
        QFile::remove(m_partialPath);
}

void SnapshotFile::closeFile()
{
    m_insert.finalize();
    m_db.close();
}

void SnapshotFile::raise(const QString& reason) const
{
    throw AppError(QStringLiteral("バックアップ %1 を書けません: %2").arg(m_path, reason));
}

void SnapshotFile::execute(const QByteArray& sql)
{
    const Sqlite::Error error = m_db.execute(sql);
    if (error.isError())
        raise(error.message);
}

void SnapshotFile::setNull(int column)
{
    m_insert.bindNull(column + 1);
}

void SnapshotFile::setInteger(int column, qint64 value)
{
    m_insert.bindInteger(column + 1, value);
}

void SnapshotFile::setReal(int column, double value)
{
    m_insert.bindReal(column + 1, value);
}

void SnapshotFile::setText(int column, QByteArrayView utf8)
{
    m_insert.bindText(column + 1, utf8);
}

void SnapshotFile::setBlob(int column, QByteArrayView bytes)
{
    m_insert.bindBlob(column + 1, bytes);
}

void SnapshotFile::storeRow()
{
    // A bind that failed fails the step.
    const Sqlite::Statement::Step step = m_insert.step();
    const Sqlite::Error error = m_insert.error();
    m_insert.reset();
    if (step != Sqlite::Statement::Step::Done)
        raise(error.message);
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
