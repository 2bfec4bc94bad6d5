// A new SQLite file filled row by row, complete or absent.
#include "SnapshotFile.h"

#include "goods/SqlNames.h"
#include "platform/AppError.h"
#include "platform/DurableFiles.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTime>

#include <sqlite3.h>

SnapshotFile::SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns)
    : m_path(path), m_partialPath(path + QStringLiteral(".partial")),
      m_columnCount(int(columns.size()))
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

void SnapshotFile::bind(int column, const QVariant& value)
{
    // As SQLite's Qt driver binds a value, so the copy holds what it held before.
    int result;
    if (value.isNull()) {
        result = sqlite3_bind_null(m_insert, column);
    } else {
        switch (value.typeId()) {
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            result = sqlite3_bind_blob(m_insert, column, bytes.constData(), int(bytes.size()),
                                       SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
            result = sqlite3_bind_int(m_insert, column, value.toInt());
            break;
        case QMetaType::Double:
            result = sqlite3_bind_double(m_insert, column, value.toDouble());
            break;
        case QMetaType::UInt:
        case QMetaType::LongLong:
            result = sqlite3_bind_int64(m_insert, column, value.toLongLong());
            break;
        default: {
            QString text;
            if (value.typeId() == QMetaType::QDateTime)
                text = value.toDateTime().toString(Qt::ISODateWithMs);
            else if (value.typeId() == QMetaType::QTime)
                text = value.toTime().toString(u"hh:mm:ss.zzz");
            else
                text = value.toString();
            const QByteArray utf8 = text.toUtf8();
            result = sqlite3_bind_text(m_insert, column, utf8.constData(), int(utf8.size()),
                                       SQLITE_TRANSIENT);
        }
        }
    }
    if (result != SQLITE_OK)
        raiseEngineError();
}

void SnapshotFile::addRow(const QVariantList& values)
{
    for (int i = 0; i < m_columnCount; ++i)
        bind(i + 1, values.value(i));
    const int result = sqlite3_step(m_insert);
    sqlite3_reset(m_insert);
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
