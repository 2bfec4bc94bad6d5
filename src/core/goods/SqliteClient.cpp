// SQLite's C API behind small owners of our own.
#include "goods/SqliteClient.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace Sqlite {

// primary() drops the extended part, so SQLITE_BUSY_SNAPSHOT (517) counts as a lock too: 517 &
// 0xff is 5, SQLITE_BUSY.
bool Error::isLock() const
{
    return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED;
}

bool Error::concernsDatabase() const
{
    // SqliteGoodsMaster::store() decides by this whether to raise or to report one failed record.
    // A code not listed, such as SQLITE_CONSTRAINT, counts against the record alone and lets an
    // exchange run go on.
    switch (primary()) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

namespace {

Error errorOf(sqlite3* db, int result)
{
    // SQLITE_ROW and SQLITE_DONE are answers of a successful step, though neither is zero.
    if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE)
        return {};
    if (!db)
        return {result, QString::fromUtf8(sqlite3_errstr(result))};
    // The code and message belong to the connection's most recent call, so they must be read
    // before anything else runs on it.
    return {sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
}

// The file as a URI: the path's own '?', '#' and '%' are escaped, so they stay part of the name.
QByteArray uriOf(const QString& path, Connection::Mode mode)
{
    // SQLite reads a query only from a name that begins with "file:", and an absolute path gives
    // such a URI.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // These modes must agree with the flags in open(): the engine refuses a URI that asks for more
    // access than its flags allow.
    switch (mode) {
    case Connection::Mode::ReadWrite:
        uri.setQuery(QStringLiteral("mode=rw"));
        break;
    case Connection::Mode::ReadOnly:
        uri.setQuery(QStringLiteral("mode=ro"));
        break;
    case Connection::Mode::Immutable:
        uri.setQuery(QStringLiteral("mode=ro&immutable=1"));
        break;
    case Connection::Mode::Create:
        uri.setQuery(QStringLiteral("mode=rwc"));
        break;
    }
    return uri.toString(QUrl::FullyEncoded).toUtf8();
}

} // namespace

Connection::~Connection()
{
    close();
}

// The handle moves but each object keeps its own Reach. The other's is cleared first, so an
// interrupt() on the moved-from connection no longer touches a handle it has given up.
Connection::Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr))
{
    m_reach->busyTimeoutMs = other.m_reach->busyTimeoutMs;
    other.setReach(nullptr);
    setReach(m_db);
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // The connection held here until now goes to `other` and stays open until that one is closed
    // or destroyed. Both handlers are then registered again, since each must point at the Reach of
    // the object that now holds the handle.
    std::swap(m_db, other.m_db);
    std::swap(m_reach->busyTimeoutMs, other.m_reach->busyTimeoutMs);
    setReach(m_db);
    other.setReach(other.m_db);
    return *this;
}

void Connection::setReach(sqlite3* db)
{
    // interrupt() uses the handle under the same mutex, so once this has stored null no other
    // thread can still be calling into a handle about to be closed.
    const std::lock_guard lock(m_reach->mutex);
    m_reach->db = db;
    // The handler's argument is this connection's own reach, also after a move.
    if (db)
        sqlite3_busy_handler(db, &Connection::waitForLock, m_reach.get());
}

int Connection::waitForLock(void* reachPointer, int attempts)
{
    Reach& reach = *static_cast<Reach*>(reachPointer);
    // The engine counts attempts from 0 for each wait. The first one notes the interrupt count, so
    // an interrupt from before the wait does not end it, while one during it does.
    if (attempts == 0)
        reach.interruptsAtWait = reach.interrupts.load();
    else if (reach.interrupts.load() != reach.interruptsAtWait)
        return 0;
    constexpr int kSleepMs = 10;
    // With a timeout of 25 ms, attempts 0, 1 and 2 sleep (0, 10 and 20 are below 25) and attempt 3
    // gives up, after about 30 ms. A timeout of 0 gives up at once, as the batched walk's second
    // connection needs. Returning 0 makes the engine answer SQLITE_BUSY.
    if (qint64(attempts) * kSleepMs >= reach.busyTimeoutMs)
        return 0;
    sqlite3_sleep(kSleepMs);
    return 1;
}

void Connection::interrupt()
{
    const std::lock_guard lock(m_reach->mutex);
    // The count is what ends a wait in waitForLock(); the engine's own interrupt below stops the
    // statements that are running.
    ++m_reach->interrupts;
    if (m_reach->db)
        sqlite3_interrupt(m_reach->db);
}

Error Connection::open(const QString& path, Mode mode, int busyTimeoutMs)
{
    // Before the engine starts (once a process): it need not count every allocation under a
    // lock of the whole library (nothing here asks it how much it holds), which took a few
    // hundredths of an exchange's and a walk's time. Should the engine have started already, the
    // call changes nothing.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    close();
    const int flags = (mode == Mode::Create      ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                       : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                                 : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_URI |
                      // A connection is used by one thread at a time (it belongs to no thread,
                      // but is never shared at once): the engine's lock around every call, a
                      // tenth of a million-goods walk, is not needed.
                      SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // It is null only when there was no memory for one.
    const int result = sqlite3_open_v2(uriOf(path, mode).constData(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        const Error error =
            db ? Error{sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))}
               : errorOf(nullptr, result);
        sqlite3_close(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Set before setReach() installs the handler that reads it.
    m_reach->busyTimeoutMs = busyTimeoutMs;
    m_db = db;
    setReach(db);
    return {};
}

void Connection::close()
{
    // The handle is taken out of other threads' reach before it is closed, never after.
    setReach(nullptr);
    // Statements left unfinalized keep the engine's connection until they go.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

Error Connection::execute(const QByteArray& sql)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("the database is not open")};
    // Statements run in order up to the first that fails; what the earlier ones did stays, unless
    // a surrounding transaction is rolled back.
    return errorOf(m_db, sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr));
}

Error Connection::lastError() const
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("the database is not open")};
    return {sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db))};
}

qint64 Connection::changes() const
{
    // Rows changed by triggers are not counted, so store() can compare the number with 1. It must
    // be read before another change runs on the connection.
    return m_db ? sqlite3_changes64(m_db) : 0;
}

void Connection::releaseCache()
{
    if (m_db)
        sqlite3_db_release_memory(m_db);
}

qint64 Connection::cacheBytes() const
{
    int current = 0;
    int highest = 0;
    if (!m_db || sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != 0)
        return 0;
    return current;
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)),
      m_db(std::exchange(other.m_db, nullptr)), m_error(std::move(other.m_error))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // The statement held here until now passes to `other` and is finalized with it, not here, so a
    // read it has open lasts until then.
    std::swap(m_statement, other.m_statement);
    std::swap(m_db, other.m_db);
    std::swap(m_error, other.m_error);
    return *this;
}

Error Statement::prepare(const Connection& connection, const QByteArray& sql, bool persistent)
{
    finalize();
    m_db = connection.handle();
    if (!m_db) {
        m_error = {SQLITE_MISUSE, QStringLiteral("the database is not open")};
        return m_error;
    }
    // Only the first statement in `sql` is compiled; text after it is ignored.
    const int result =
        sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()),
                           persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_statement, nullptr);
    m_error = errorOf(m_db, result);
    if (result != SQLITE_OK)
        finalize();
    return m_error;
}

void Statement::finalize()
{
    // Finalizing null does nothing, so repeated calls are harmless. m_error is kept and can still
    // be read afterwards.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
}

void Statement::check(int result)
{
    // The first error is kept, since later ones may only follow from it. Binds return nothing:
    // step() refuses to run while an error stands, and reset() or rewind() clears it.
    if (result != SQLITE_OK && !m_error.isError())
        m_error = errorOf(m_db, result);
}

void Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement, index));
}

void Statement::bindInteger(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, index, value));
}

void Statement::bindReal(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value));
}

namespace {

sqlite3_destructor_type lifetime(Statement::Bytes bytes)
{
    // SQLITE_STATIC makes the engine keep the caller's pointer, while SQLITE_TRANSIENT copies
    // during the bind. bindString() depends on the copy, because its UTF-8 bytes are a temporary.
    return bytes == Statement::Bytes::KeptUntilReset ? SQLITE_STATIC : SQLITE_TRANSIENT;
}

} // namespace

void Statement::bindText(int index, QByteArrayView utf8, Bytes bytes)
{
    // An empty text stays a text: a null pointer would bind NULL.
    check(sqlite3_bind_text(m_statement, index, utf8.isEmpty() ? "" : utf8.data(), int(utf8.size()),
                            lifetime(bytes)));
}

void Statement::bindBlob(int index, QByteArrayView bytes, Bytes held)
{
    // A blob of no bytes stays a blob, not NULL.
    check(bytes.isEmpty() ? sqlite3_bind_zeroblob(m_statement, index, 0)
                          : sqlite3_bind_blob(m_statement, index, bytes.data(), int(bytes.size()),
                                              lifetime(held)));
}

Statement::Step Statement::step()
{
    if (!m_statement) {
        m_error = {SQLITE_MISUSE, QStringLiteral("the statement is not prepared")};
        return Step::Failed;
    }
    if (m_error.isError()) // a bind failed: the statement would run with a wrong value
        return Step::Failed;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return Step::Row;
    if (result == SQLITE_DONE)
        return Step::Done;
    m_error = errorOf(m_db, result);
    return Step::Failed;
}

void Statement::reset()
{
    // The result is ignored because it only repeats the last step's failure. Clearing the bindings
    // also drops pointers to bytes bound as KeptUntilReset.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_error = {};
}

void Statement::rewind()
{
    // A position not bound again before the next run keeps its old value, or its old pointer into
    // the caller's bytes.
    sqlite3_reset(m_statement);
    m_error = {};
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

StorageClass Statement::storageClass(int column) const
{
    // Ask for the class before reading the value in another type: a read may convert the value in
    // place, and the type reported after that is undefined.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return StorageClass::Integer;
    case SQLITE_FLOAT:
        return StorageClass::Real;
    case SQLITE_BLOB:
        return StorageClass::Blob;
    case SQLITE_NULL:
        return StorageClass::Null;
    default:
        return StorageClass::Text;
    }
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 Statement::integer(int column) const
{
    // The engine converts silently: NULL gives 0 and the text '12abc' gives 12. Callers that must
    // tell these apart check storageClass() first.
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QByteArrayView Statement::text(int column) const
{
    // The text is fetched before its length, since fetching may convert the value and the length
    // must be that of the converted bytes. NULL gives an empty view.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column));
}

QByteArrayView Statement::blob(int column) const
{
    // A text comes back as its stored bytes, undecoded. An empty blob and NULL both give an empty
    // view, so isNull() has to tell them apart.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column));
}

} // namespace Sqlite
