// A new SQLite file filled row by row from another engine: written under a temporary name,
// synced and renamed, so that it is complete or absent.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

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

    // One row, its values in column order, each stored as SQLite's Qt driver would bind it.
    void addRow(const QVariantList& values);
    // Commits, syncs the file, renames it to `path` and syncs the folder.
    void finish();

    // The declared type that keeps a value of this kind as the server gave it.
    static QString declaredTypeFor(QMetaType type, bool exactNumber);

private:
    [[noreturn]] void raise(const QString& reason) const;
    // Raises with the engine's message.
    [[noreturn]] void raiseEngineError() const;
    void execute(const char* sql);
    void bind(int column, const QVariant& value);
    void closeFile();

    QString m_path;
    QString m_partialPath;
    int m_columnCount = 0;
    // The file is written through SQLite's own interface: a copy of a whole table binds
    // millions of values, and Qt's drivers cost more a value than the engine's store does.
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    bool m_finished = false;
};
