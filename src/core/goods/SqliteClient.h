// SQLite's C API behind small owners of our own: a connection, a prepared statement, and the
// engine's error (its extended result code and message). None is tied to a thread: each may be
// made, used and dropped on any thread, one thread at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace Sqlite {

// What a stored value is, as the engine keeps it: each value of a row has its own class,
// whatever the column's declared type.
enum class StorageClass { Integer, Real, Text, Blob, Null };

// The engine's answer to a call: its extended result code and its own message.
struct Error
{
    int code = 0; // SQLITE_OK: no error
    QString message;

    bool isError() const { return code != 0; }
    // The primary result code (the low byte of an extended one).
    int primary() const { return code & 0xff; }
    // "database is busy" or "table is locked": another connection holds what this one needs.
    bool isLock() const;
    // The error concerns the whole file, not one statement's record: a lock, a read-only file or
    // folder, a full disk, an I/O error, a damaged file, no memory.
    bool concernsDatabase() const;
};

class Connection
{
public:
    enum class Mode {
        ReadWrite, // the file must exist; never created
        ReadOnly,  // the file must exist; nothing is written, no journal is made
        Immutable, // read-only, and the file is taken as never changing (no lock, no -shm)
        Create     // read-write, made when missing
    };

    Connection() = default;
    // Closes the connection; statements still prepared on it must be gone first.
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file at `path` (taken literally: no part of it is read as a URI's query) and sets
    // how long a statement waits for another connection's lock. On failure the connection stays
    // closed and the engine's error is returned.
    Error open(const QString& path, Mode mode, int busyTimeoutMs);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // Runs `sql`, one or more statements without values or result rows.
    Error execute(const QByteArray& sql);
    // The connection's last error.
    Error lastError() const;
    // Rows the last INSERT, UPDATE or DELETE changed.
    qint64 changes() const;
    // Gives back the cache's pages that no transaction holds (the engine reads them again when
    // they are needed).
    void releaseCache();
    // The bytes the connection's page cache holds.
    qint64 cacheBytes() const;

    sqlite3* handle() const { return m_db; }

    // From any thread: the statements running on the connection stop with SQLITE_INTERRUPT,
    // and a wait for another connection's lock under way ends at once (SQLITE_BUSY).
    void interrupt();

private:
    // What another thread may reach: the handle, set and cleared under the mutex; the count of
    // interrupts, which the wait for a lock looks at.
    struct Reach
    {
        std::mutex mutex;
        sqlite3* db = nullptr;
        std::atomic<int> interrupts{0};
        int interruptsAtWait = 0; // when the current wait for a lock began
        int busyTimeoutMs = 0;
    };
    // Waits for another connection's lock up to the busy timeout, in short sleeps, and stops
    // at an interrupt.
    static int waitForLock(void* reach, int attempts);
    void setReach(sqlite3* db);

    sqlite3* m_db = nullptr;
    std::unique_ptr<Reach> m_reach = std::make_unique<Reach>();
};

class Statement
{
public:
    enum class Step { Row, Done, Failed };

    Statement() = default;
    ~Statement() { finalize(); }
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares `sql` on `connection`; `persistent` tells the engine it will be run many times.
    Error prepare(const Connection& connection, const QByteArray& sql, bool persistent = false);
    bool isPrepared() const { return m_statement != nullptr; }
    // Ends the statement (and with it any read it holds, so other programs may write again).
    void finalize();

    // Values by position, counted from 1. A bound text or blob is copied, unless the caller
    // keeps its bytes as they are until the statement is reset or ends (KeptUntilReset): an
    // exchange binds a code for each of up to a million goods.
    enum class Bytes { Copied, KeptUntilReset };
    void bindNull(int index);
    void bindInteger(int index, qint64 value);
    void bindReal(int index, double value);
    void bindText(int index, QByteArrayView utf8, Bytes bytes = Bytes::Copied);
    void bindString(int index, const QString& text) { bindText(index, text.toUtf8()); }
    void bindBlob(int index, QByteArrayView bytes, Bytes held = Bytes::Copied);

    // The next row, the end, or a failure (error() tells which).
    Step step();
    // The error of the last step that failed, or of a bind.
    Error error() const { return m_error; }
    // Back to the start with no values bound, for the next run.
    void reset();
    // Back to the start with the values left bound (a bytes value KeptUntilReset then still
    // points at the caller's bytes): for a statement whose every value is bound again before
    // each run, such as the exchange's, run once a goods.
    void rewind();

    // The current row's columns, counted from 0.
    int columnCount() const;
    QString columnName(int column) const;
    StorageClass storageClass(int column) const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    // Valid until the next step, reset or finalize.
    QByteArrayView text(int column) const;
    QByteArrayView blob(int column) const;
    QString string(int column) const { return QString::fromUtf8(text(column)); }

private:
    void check(int result);

    sqlite3_stmt* m_statement = nullptr;
    sqlite3* m_db = nullptr;
    Error m_error;
};

} // namespace Sqlite
