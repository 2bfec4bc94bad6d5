// libpq behind small owners of our own.
#include "goods/PgClient.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <utility>

namespace Pg {

namespace {

// libpq ends its messages with a newline, hence the trim. The text returned is not empty even
// without a connection, which matters because callers of open() take an empty message for success.
QString messageOf(const PGconn* connection)
{
    const QString text =
        connection ? QString::fromUtf8(PQerrorMessage(connection)).trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("no connection to the server") : text;
}

// The values as libpq takes them: pointers to text, null for SQL NULL.
std::vector<const char*> valuesOf(const Statement& statement)
{
    std::vector<const char*> values;
    values.reserve(size_t(statement.values.size()));
    // The pointers borrow from the statement's own byte arrays, so the statement must outlive the
    // libpq call. An empty but non-null value goes out as an empty string, not as NULL.
    for (const QByteArray& value : statement.values)
        values.push_back(value.isNull() ? nullptr : value.constData());
    return values;
}

} // namespace

Result::Result(PGresult* result, const PGconn* connection) : m_result(result)
{
    // The message is copied now, because the connection may be closed or hold another message by
    // the time error() is asked.
    if (!m_result)
        m_missing = messageOf(connection);
}

Result::~Result()
{
    PQclear(m_result);
}

Result::Result(Result&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)), m_missing(std::move(other.m_missing))
{
}

Result& Result::operator=(Result&& other) noexcept
{
    // Swapping hands this object's former result to `other`, whose destructor clears it; no result
    // is freed twice or lost.
    std::swap(m_result, other.m_result);
    std::swap(m_missing, other.m_missing);
    return *this;
}

bool Result::ok() const
{
    // A missing result counts as a fatal error, so callers can test ok() without asking isNull()
    // first.
    switch (m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_SINGLE_TUPLE:
        return true;
    default:
        return false;
    }
}

bool Result::hasRows() const
{
    return ok() && PQntuples(m_result) > 0;
}

Error Result::error() const
{
    if (!m_result)
        return {QString(), m_missing};
    // Failures that libpq raises itself carry no SQLSTATE; the field is then null and sqlState
    // stays empty, which callers read as a sign of a connection failure.
    const char* state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
    // The server's primary message alone: its context names tuples ("while updating tuple
    // (1546,68)"), which tell the shop nothing; the caller names the goods.
    const char* primary = PQresultErrorField(m_result, PG_DIAG_MESSAGE_PRIMARY);
    QString message =
        QString::fromUtf8(primary ? primary : PQresultErrorMessage(m_result)).trimmed();
    if (message.isEmpty() && PQresultStatus(m_result) == PGRES_PIPELINE_ABORTED)
        message = QStringLiteral("not run: an earlier statement failed");
    return {QString::fromLatin1(state ? state : ""), message};
}

int Result::rowCount() const
{
    return m_result ? PQntuples(m_result) : 0;
}

int Result::columnCount() const
{
    return m_result ? PQnfields(m_result) : 0;
}

QString Result::columnName(int column) const
{
    return QString::fromUtf8(PQfname(m_result, column));
}

unsigned int Result::columnType(int column) const
{
    return PQftype(m_result, column);
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) == 1;
}

QByteArrayView Result::value(int row, int column) const
{
    // SQL NULL and an empty string both give a view of length 0; isNull(row, column) tells them
    // apart.
    return QByteArrayView(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

QByteArray Result::bytes(int row, int column) const
{
    size_t length = 0;
    // For example, the text \x4142 becomes the two bytes 0x41 and 0x42 with length 2. libpq
    // allocates the buffer, so it goes back through PQfreemem once copied.
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, row, column)), &length);
    if (!bytes)
        return QByteArray();
    // Not null even when empty: an empty value is no failure.
    QByteArray copy(reinterpret_cast<const char*>(bytes), qsizetype(length));
    if (copy.isNull())
        copy = QByteArray("", 0);
    PQfreemem(bytes);
    return copy;
}

qint64 Result::changedRows() const
{
    // libpq gives the count as text: "1" after an UPDATE of one row, and an empty string, read
    // here as 0, for commands that count nothing.
    return m_result ? QByteArray(PQcmdTuples(m_result)).toLongLong() : 0;
}

Connection::Connection(Connection&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
    // Each object keeps its own Reach; what moves is the connection, so both sides are set anew
    // and `other` can no longer interrupt a connection it gave away.
    other.setReach(nullptr);
    setReach(m_connection);
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    std::swap(m_connection, other.m_connection);
    setReach(m_connection);
    other.setReach(other.m_connection);
    return *this;
}

void Connection::setReach(pg_conn* connection)
{
    // interrupt() holds the same mutex while it uses the cancel object or socket, so neither can
    // be released under it. Every change of m_connection must be matched by a call here.
    const std::lock_guard lock(m_reach->mutex);
    PQfreeCancel(m_reach->cancel);
    m_reach->cancel = connection ? PQgetCancel(connection) : nullptr;
    m_reach->socket = connection ? PQsocket(connection) : -1;
}

void Connection::interrupt(int attempt)
{
    const std::lock_guard lock(m_reach->mutex);
    // On a closed connection both branches do nothing: the cancel object is null and the socket is
    // -1.
    if (attempt <= 1) {
        if (m_reach->cancel) {
            // PQcancel reaches the server over a connection of its own, so it works while another
            // thread is blocked reading this one.
            char message[256];
            PQcancel(m_reach->cancel, message, int(sizeof message));
        }
    } else if (m_reach->socket >= 0) {
        // The descriptor stays libpq's (closed by PQfinish); only its traffic ends.
        ::shutdown(m_reach->socket, SHUT_RDWR);
    }
}

Error Connection::open(const QList<QPair<QByteArray, QByteArray>>& parameters)
{
    close();
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : parameters) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 0);
    // libpq usually returns an object even when connecting failed. Its message has to be read
    // before PQfinish frees it.
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        const Error error{QString(), messageOf(connection)};
        PQfinish(connection);
        return error;
    }
    // The server's notices and warnings are no concern of the program's output: libpq would
    // print them on stderr.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    m_connection = connection;
    setReach(connection);
    return {};
}

void Connection::close()
{
    // This comes before PQfinish: once the descriptor is closed the system may reuse its number,
    // and a late interrupt() would shut down an unrelated socket.
    setReach(nullptr);
    PQfinish(m_connection);
    m_connection = nullptr;
}

bool Connection::isLost() const
{
    // A connection never opened, or closed, is not lost. libpq notices a break when it next uses
    // the socket, so this can still be false just after the server has gone.
    return m_connection && PQstatus(m_connection) == CONNECTION_BAD;
}

Connection::TransactionStatus Connection::transactionStatus() const
{
    return m_connection ? PQtransactionStatus(m_connection) : PQTRANS_UNKNOWN;
}

QString Connection::message() const
{
    return messageOf(m_connection);
}

Result Connection::run(const Statement& statement)
{
    if (!m_connection)
        return Result(nullptr, nullptr);
    const std::vector<const char*> values = valuesOf(statement);
    // Null types let the server infer each parameter's type; null lengths and formats mean text
    // parameters, and the final 0 asks for text results.
    return Result(PQexecParams(m_connection, statement.sql.constData(), int(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0),
                  m_connection);
}

std::vector<Result> Connection::runTogether(const std::vector<Statement>& statements)
{
    std::vector<Result> results(statements.size());
    // Filled in first so that the early return below also gives one failed result with a message
    // for each statement.
    for (Result& result : results)
        result = Result(nullptr, m_connection);
    if (!m_connection || PQenterPipelineMode(m_connection) != 1)
        return results;
    bool sent = true;
    for (const Statement& statement : statements) {
        const std::vector<const char*> values = valuesOf(statement);
        // Three forms: no name sends an unnamed query, a name with SQL prepares it, and a name
        // alone runs what was prepared. After a failed send, `sent` keeps the later ones from
        // being tried.
        if (statement.name.isEmpty())
            sent = sent &&
                   PQsendQueryParams(m_connection, statement.sql.constData(), int(values.size()),
                                     nullptr, values.data(), nullptr, nullptr, 0) == 1;
        else if (!statement.sql.isEmpty())
            sent = sent && PQsendPrepare(m_connection, statement.name.constData(),
                                         statement.sql.constData(), 0, nullptr) == 1;
        else
            sent = sent &&
                   PQsendQueryPrepared(m_connection, statement.name.constData(), int(values.size()),
                                       values.data(), nullptr, nullptr, 0) == 1;
    }
    // The sync marks where the server resumes after an error: statements between a failed one and
    // this point are answered as aborted.
    sent = sent && PQpipelineSync(m_connection) == 1;
    // The answers: each statement's result and a null after it, then the sync's result.
    for (size_t statement = 0; sent && statement <= statements.size();) {
        PGresult* answer = PQgetResult(m_connection);
        // A null ends one statement's answer. With two statements the reads are result, null,
        // result, null, sync; the loop's `<=` allows that last read when the index is already 2.
        if (!answer) {
            if (PQstatus(m_connection) == CONNECTION_BAD)
                break;
            ++statement;
            continue;
        }
        if (PQresultStatus(answer) == PGRES_PIPELINE_SYNC) {
            PQclear(answer);
            break;
        }
        if (statement < statements.size() && results[statement].isNull())
            results[statement] = Result(answer, m_connection);
        else
            PQclear(answer);
    }
    // libpq refuses PQexecParams in pipeline mode, so run() depends on leaving it here.
    PQexitPipelineMode(m_connection);
    // Results still missing stand for the connection's failure.
    for (Result& result : results) {
        // Built again because the connection's message now describes the break, which it did not
        // when the results were first filled in.
        if (result.isNull())
            result = Result(nullptr, m_connection);
    }
    return results;
}

RowReader::RowReader(Connection& connection, const Statement& statement) : m_connection(connection)
{
    PGconn* const handle = connection.handle();
    const std::vector<const char*> values = valuesOf(statement);
    if (!handle || PQsendQueryParams(handle, statement.sql.constData(), int(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0) != 1) {
        m_done = true;
        m_error = {QString(), messageOf(handle)};
        drain();
        return;
    }
    // libpq accepts this only right after the send, before any result has been read.
    if (PQsetSingleRowMode(handle) != 1) {
        m_done = true;
        m_error = {QString(), QStringLiteral("libpq cannot read the rows one at a time")};
        drain();
    }
}

RowReader::~RowReader()
{
    abandon();
}

void RowReader::abandon()
{
    if (m_done)
        return;
    // Set before the cancel so that a second call, such as the destructor's, returns at once.
    m_done = true;
    m_abandoned = true;
    if (m_connection.handle()) {
        // The rest of a long answer is not waited for.
        if (PGcancel* cancel = PQgetCancel(m_connection.handle())) {
            char message[256];
            PQcancel(cancel, message, int(sizeof message));
            PQfreeCancel(cancel);
        }
    }
    // The cancel is only a request: rows already on their way and the cancel's own error must
    // still be read before the connection takes another statement.
    drain();
}

Result RowReader::next()
{
    if (m_done)
        return Result(nullptr, m_connection.handle());
    // A query of two rows gives two one-row results, then a rowless one that still describes the
    // columns, then the null that drain() reads.
    Result result(PQgetResult(m_connection.handle()), m_connection.handle());
    if (result.isNull()) {
        // The answer ended without its final result: the connection broke.
        m_done = true;
        m_error = result.error();
        return result;
    }
    if (!result.ok()) {
        m_done = true;
        // Kept here because the result passes to the caller, while error() must still answer after
        // the reader is done.
        m_error = result.error();
        drain();
    } else if (!result.hasRows()) {
        // The final result, without rows: the answer is complete.
        m_done = true;
        drain();
    }
    return result;
}

void RowReader::drain()
{
    if (PGconn* const handle = m_connection.handle()) {
        // libpq counts the query as active until PQgetResult returns null, and would refuse the
        // next statement, even a COMMIT or ROLLBACK.
        while (PGresult* rest = PQgetResult(handle))
            PQclear(rest);
    }
}

} // namespace Pg
