// A new SQLite file filled row by row from another engine: written under a temporary name,
// synced and renamed, so that it is complete or absent.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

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
    // Raises with the engine's message.
    [[noreturn]] void raiseEngineError() const;
    void execute(const char* sql);
    void check(int result) const;
    void closeFile();

    QString m_path;
    QString m_partialPath;
    // The file is written through SQLite's own interface: a copy of a whole table binds
    // millions of values, and Qt's drivers cost more a value than the engine's store does.
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    bool m_finished = false;
};
