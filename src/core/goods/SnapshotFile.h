// A new SQLite file filled row by row from another engine: written under a temporary name,
// synced and renamed, so that it is complete or absent.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlQuery;

class SnapshotFile
{
public:
    // Column name and SQLite declared type ("INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB").
    using Column = QPair<QString, QString>;

    // Starts `path` + ".partial" with one table `table` of `columns`; AppError when it cannot.
    SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns);
    // Without a finish(), the partial file goes and `path` is left as it was.
    ~SnapshotFile();
    SnapshotFile(const SnapshotFile&) = delete;
    SnapshotFile& operator=(const SnapshotFile&) = delete;

    // One row, its values in column order (stored in batches).
    void addRow(const QVariantList& values);
    // Commits, syncs the file, renames it to `path` and syncs the folder.
    void finish();

    // The declared type that keeps a value of this kind as the server gave it.
    static QString declaredTypeFor(QMetaType type, bool exactNumber);

private:
    [[noreturn]] void raise(const QString& reason) const;
    void dropConnection();
    // An INSERT of `rows` rows at once.
    std::unique_ptr<QSqlQuery> insertFor(int rows) const;
    // Stores the rows waiting in m_pending.
    void flush();

    QString m_path;
    QString m_partialPath;
    QString m_connectionName;
    QString m_table;
    std::unique_ptr<QSqlQuery> m_insert; // a whole batch
    int m_columnCount = 0;
    int m_rowsPerInsert = 1;
    QVariantList m_pending;
    bool m_finished = false;
};
