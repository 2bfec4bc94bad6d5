// A new SQLite file filled row by row, complete or absent.
#include "SnapshotFile.h"

#include "goods/SqlNames.h"
#include "platform/DurableFiles.h"

#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

} // namespace

SnapshotFile::SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns)
    : m_path(path), m_partialPath(path + QStringLiteral(".partial")), m_table(table),
      m_columnCount(int(columns.size()))
{
    m_connectionName = SqlNames::uniqueConnectionName(QStringLiteral("snapshot-file"));
    QFile::remove(m_partialPath); // left by a run that died midway
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_partialPath);
    if (!db.open())
        raise(db.lastError().text());

    QStringList definitions;
    for (const Column& column : columns)
        definitions.append(SqlNames::quoted(column.first) + QLatin1Char(' ') + column.second);
    // The file is synced once, whole, before it takes its name: no journal is needed.
    for (const QString& sql :
         {QStringLiteral("PRAGMA journal_mode = OFF"), QStringLiteral("PRAGMA synchronous = OFF"),
          QStringLiteral("CREATE TABLE %1 (%2)")
              .arg(SqlNames::quoted(table), definitions.join(u", ")),
          QStringLiteral("BEGIN")}) {
        QSqlQuery query(db);
        if (!query.exec(sql))
            raise(query.lastError().text());
    }
    // Many rows a statement: the driver's cost per statement, not per value, dominates a copy
    // of many short rows. SQLite takes at most 32766 values a statement.
    m_rowsPerInsert = std::clamp(32766 / std::max(m_columnCount, 1), 1, 200);
    m_insert = insertFor(m_rowsPerInsert);
    m_pending.reserve(m_rowsPerInsert * m_columnCount);
}

std::unique_ptr<QSqlQuery> SnapshotFile::insertFor(int rows) const
{
    QStringList marks;
    for (int i = 0; i < m_columnCount; ++i)
        marks.append(QStringLiteral("?"));
    const QString row = QLatin1Char('(') + marks.join(u',') + QLatin1Char(')');
    QStringList values;
    for (int i = 0; i < rows; ++i)
        values.append(row);
    auto insert = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
    if (!insert->prepare(QStringLiteral("INSERT INTO %1 VALUES %2")
                             .arg(SqlNames::quoted(m_table), values.join(u','))))
        raise(insert->lastError().text());
    return insert;
}

SnapshotFile::~SnapshotFile()
{
    dropConnection();
    if (!m_finished)
        QFile::remove(m_partialPath);
}

void SnapshotFile::dropConnection()
{
    m_insert.reset();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void SnapshotFile::raise(const QString& reason) const
{
    throw AppError(QStringLiteral("バックアップ %1 を書けません: %2").arg(m_path, reason));
}

void SnapshotFile::addRow(const QVariantList& values)
{
    for (int i = 0; i < m_columnCount; ++i)
        m_pending.append(values.value(i));
    if (m_pending.size() == qsizetype(m_rowsPerInsert) * m_columnCount)
        flush();
}

void SnapshotFile::flush()
{
    if (m_pending.isEmpty())
        return;
    const int rows = int(m_pending.size() / std::max(m_columnCount, 1));
    std::unique_ptr<QSqlQuery> last;
    QSqlQuery* insert = m_insert.get();
    if (rows != m_rowsPerInsert) {
        last = insertFor(rows);
        insert = last.get();
    }
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        insert->bindValue(int(i), m_pending[i]);
    if (!insert->exec())
        raise(insert->lastError().text());
    m_pending.clear();
}

void SnapshotFile::finish()
{
    flush();
    {
        QSqlQuery commit(QSqlDatabase::database(m_connectionName, false));
        if (!commit.exec(QStringLiteral("COMMIT")))
            raise(commit.lastError().text());
    }
    dropConnection();
    QString error;
    if (!DurableFiles::sync(m_partialPath, &error))
        raise(QStringLiteral("ディスクに書き込めません: ") + error);
    // The new name itself must survive a power cut.
    if (!DurableFiles::rename(m_partialPath, m_path, &error))
        raise(QStringLiteral("名前を変えられません: ") + error);
    m_finished = true;
}

QString SnapshotFile::declaredTypeFor(QMetaType type, bool exactNumber)
{
    switch (type.id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return QStringLiteral("INTEGER");
    case QMetaType::Double:
    case QMetaType::Float:
        return exactNumber ? QStringLiteral("NUMERIC") : QStringLiteral("REAL");
    case QMetaType::QByteArray:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("TEXT");
    }
}
