// A new SQLite file filled row by row from another engine: written under a temporary name,
// synced and renamed, so that it is complete or absent.
#pragma once

#include "goods/SqliteClient.h"
#include "platform/Result.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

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

    // The value of one column (counted from 0) of the row being made (NULL until set);
    // storeRow() stores it. Texts and blobs are copied.
    void setNull(int column);
    void setInteger(int column, qint64 value);
    void setReal(int column, double value);
    void setText(int column, QByteArrayView utf8);
    void setBlob(int column, QByteArrayView bytes);
    void storeRow();
    // Stores the rows still held, commits, syncs the file, renames it to `path` and syncs the
    // folder.
    void finish();

private:
    // A value held until its row goes to the file with others; texts and blobs in m_bytes.
    struct Value
    {
        enum class Kind : quint8 { Null, Integer, Real, Text, Blob };
        Kind kind = Kind::Null;
        qint64 integer = 0;
        double real = 0;
        qsizetype offset = 0;
        qsizetype size = 0;
    };

    [[noreturn]] void raise(const QString& reason, Error::Kind kind = Error::Kind::Engine) const;
    void execute(const QByteArray& sql);
    void shareWithGroup() const;
    Sqlite::Statement prepareInsert(int rows);
    Value& valueOf(int column);
    void setBytes(int column, Value::Kind kind, QByteArrayView bytes);
    // Binds the held rows, from the first, to `insert` (made for `rows` rows) and runs it.
    void insertHeld(Sqlite::Statement& insert, int rows);
    void closeFile();

    QString m_path;
    QString m_partialPath;
    QString m_table;
    int m_columns = 0;
    int m_rowsPerInsert = 1;
    Sqlite::Connection m_db;
    // Rows go in m_rowsPerInsert at a time, one statement for them all: the engine's cost of a
    // statement run is then paid once for many rows.
    Sqlite::Statement m_insert;
    std::vector<Value> m_held; // the held rows' values, row after row, and the row being made
    QByteArray m_bytes;
    bool m_finished = false;
};
