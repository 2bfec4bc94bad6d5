// libpq behind small owners of our own: a connection, a statement with its values, a result, and
// a reader of one query's rows one at a time. Nothing is prepared by name and no session
// setting is made, so a connection pooler may hand each transaction another server session.
// None is tied to a thread: each may be made, used and dropped on any thread, one at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct pg_cancel;
struct pg_conn;
struct pg_result;

namespace Pg {

// The server's (or libpq's) message and the SQLSTATE, empty when the failure has none (a
// connection that broke).
struct Error
{
    QString sqlState;
    QString message;
};

class Result
{
public:
    // Takes `result`; the connection's message stands for a result that is missing.
    Result(pg_result* result, const pg_conn* connection);
    Result() = default;
    ~Result();
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool isNull() const { return m_result == nullptr; }
    // A command done, or rows (all, or one in single-row mode).
    bool ok() const;
    // Rows a query returned (one in single-row mode; none at the end of a row-by-row read).
    bool hasRows() const;
    Error error() const;

    int rowCount() const;
    int columnCount() const;
    QString columnName(int column) const;
    // The server's type number (pg_type's oid) of a column.
    unsigned int columnType(int column) const;
    bool isNull(int row, int column) const;
    // The value as the server's text; valid while the result lives.
    QByteArrayView value(int row, int column) const;
    QString string(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    // A bytea value's bytes (the server's text form undone); null when it cannot be read.
    QByteArray bytes(int row, int column) const;
    // Rows an UPDATE, INSERT or DELETE changed.
    qint64 changedRows() const;

private:
    pg_result* m_result = nullptr;
    QString m_missing;
};

// A statement with its values, sent as the protocol's unnamed statement: the values travel
// apart from the text, and nothing of it stays on the server. A null QByteArray is SQL NULL.
struct Statement
{
    QByteArray sql;
    QList<QByteArray> values = {};
    // Only in runTogether(): with `sql`, prepares it under this name (no values); without,
    // runs what was prepared under this name with `values`.
    QByteArray name = {};
};

class Connection
{
public:
    // libpq's status of the session's transaction (PQTRANS_IDLE, _INTRANS, _INERROR, ...).
    using TransactionStatus = int;

    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects with libpq's keyword/value pairs (taken as they are: a "dbname" is no
    // connection string of its own). On failure the connection stays closed.
    Error open(const QList<QPair<QByteArray, QByteArray>>& parameters);
    bool isOpen() const { return m_connection != nullptr; }
    void close();
    // The connection broke (the server went away, the session was ended).
    bool isLost() const;
    TransactionStatus transactionStatus() const;
    // libpq's message about the connection itself.
    QString message() const;

    // Runs one statement and waits for its answer.
    Result run(const Statement& statement);
    // Sends `statements` together and reads their answers: one round trip. After a statement
    // that fails, the rest answer "aborted" (not ok). A statement with no answer (the
    // connection broke) has a null result.
    std::vector<Result> runTogether(const std::vector<Statement>& statements);

    pg_conn* handle() const { return m_connection; }

    // From any thread, for the statement under way: attempt 1 asks the server to cancel it;
    // attempt 2 shuts the connection's socket, so that a read waiting for a server that no
    // longer answers returns at once (the connection is then lost).
    void interrupt(int attempt);

private:
    // What another thread may reach, set and cleared under the mutex.
    struct Reach
    {
        std::mutex mutex;
        pg_cancel* cancel = nullptr;
        int socket = -1;
    };
    void setReach(pg_conn* connection);

    pg_conn* m_connection = nullptr;
    std::unique_ptr<Reach> m_reach = std::make_unique<Reach>();
};

// One query's rows, read one at a time as the server sends them (libpq's single-row mode): the
// client never holds more than the current row. No other statement may use the connection
// until the reader is done or gone; a reader dropped midway cancels the rest of the query.
class RowReader
{
public:
    // Sends the query; error() tells when it could not be sent.
    RowReader(Connection& connection, const Statement& statement);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The next row (a result of one row), or a result without rows at the end, or a failed one.
    // After the end or a failure, the reader is done.
    Result next();
    bool isDone() const { return m_done; }
    // Stops reading: the rest of the query is cancelled and dropped, so that the connection can
    // run another statement. The reader is then done, without an error.
    void abandon();
    bool wasAbandoned() const { return m_abandoned; }
    // Why the query could not be sent, or failed.
    Error error() const { return m_error; }

private:
    // Reads and drops what is left of the answer.
    void drain();

    Connection& m_connection;
    bool m_done = false;
    bool m_abandoned = false;
    Error m_error;
};

} // namespace Pg
