// A new SQLite file filled row by row from another engine: written under a temporary name,
// synced and renamed, so that it is complete or absent.
#pragma once

#include "goods/SqliteClient.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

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

    // The value of one column (counted from 0) of the row being made; storeRow() stores it.
    void setNull(int column);
    void setInteger(int column, qint64 value);
    void setReal(int column, double value);
    void setText(int column, QByteArrayView utf8);
    void setBlob(int column, QByteArrayView bytes);
    void storeRow();
    // Commits, syncs the file, renames it to `path` and syncs the folder.
    void finish();

private:
    [[noreturn]] void raise(const QString& reason) const;
    void execute(const QByteArray& sql);
    void closeFile();

    QString m_path;
    QString m_partialPath;
    Sqlite::Connection m_db;
    Sqlite::Statement m_insert;
    bool m_finished = false;
};
