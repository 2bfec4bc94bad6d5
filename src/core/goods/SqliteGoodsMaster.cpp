// The goods master as the SQLite file GOODSMST.DB: opened read-write, never created, and
// every statement bound by parameters.
#include "SqliteGoodsMaster.h"
#include "platform/Causes.h"

#include "goods/PriceValue.h"
#include "goods/SqlNames.h"
#include "platform/AppError.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// Identifiers are fixed texts of this file, quoted once here; nothing read from a file or a
// grid ever becomes part of a statement.
const QString& codeColumn()
{
    static const QString column = SqlNames::quoted(GoodsMaster::kCodeField);
    return column;
}

const QString& tableName()
{
    static const QString table = SqlNames::quoted(SqliteGoodsMaster::kTableName);
    return table;
}

// Columns of the walk and of the lookup: the two prices.
QString priceColumns()
{
    return SqlNames::quoted(GoodsMaster::kPrice10Field) + QStringLiteral(", ") +
           SqlNames::quoted(GoodsMaster::kPrice9Field);
}

// `text` becomes the Latin-1 (here: ASCII) `bytes`, in its own buffer when that is its alone.
void assignLatin1(QString& text, QByteArrayView bytes)
{
    text.resize(bytes.size());
    QChar* out = text.data();
    for (const char c : bytes)
        *out++ = QLatin1Char(c);
}

// A code read as its stored bytes and storage class: the text they spell, and the bytes
// themselves when that text cannot address the record (bytes that are not valid UTF-8, which
// decoding replaced, or a code stored as a blob, which no text equals). The record's strings
// keep their buffers: a walk reads a million codes into the same two.
void decodeCode(QByteArrayView bytes, bool isBlob, GoodsRecord& goods)
{
    // Codes are digits as a rule: no UTF-8 decoding needed.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        assignLatin1(goods.code, bytes);
        goods.key.assign(bytes, isBlob ? GoodsKey::Stored::Blob : GoodsKey::Stored::Text);
        return;
    }
    goods.code = QString::fromUtf8(bytes);
    const bool validText =
        !goods.code.contains(QChar::ReplacementCharacter) || goods.code.toUtf8() == bytes;
    goods.key.assign(bytes, isBlob      ? GoodsKey::Stored::Blob
                            : validText ? GoodsKey::Stored::Text
                                        : GoodsKey::Stored::RawText);
}

// A value as text, whatever its storage class: a number as the engine's value shortest.
QString textOf(const Sqlite::Statement& statement, int column)
{
    switch (statement.storageClass(column)) {
    case Sqlite::StorageClass::Null:
        return QString();
    case Sqlite::StorageClass::Integer:
        return QString::number(statement.integer(column));
    case Sqlite::StorageClass::Real:
        return QString::number(statement.real(column), 'g', QLocale::FloatingPointShortest);
    default:
        return statement.string(column);
    }
}

// The same into `text`, a stored text decoded into its own buffer when that is its alone, as
// QString::fromUtf8 decodes it (a leading byte-order mark dropped, each invalid sequence
// replaced).
void assignTextOf(const Sqlite::Statement& statement, int column, QStringDecoder& utf8,
                  QString& text)
{
    if (statement.storageClass(column) != Sqlite::StorageClass::Text) {
        text = textOf(statement, column);
        return;
    }
    const QByteArrayView bytes = statement.text(column);
    if (bytes.isEmpty()) {
        text = QString::fromUtf8(bytes); // empty, as before: not null
        return;
    }
    text.resize(bytes.size()); // UTF-16 never needs more units than UTF-8 has bytes
    QChar* const begin = text.data();
    text.truncate(utf8.appendToBuffer(begin, bytes) - begin);
}

// The prices by the one price rule; the file's texts are plain decimal whole numbers.
GoodsPrices readPrices(const Sqlite::Statement& statement, int first, const QString& code)
{
    return GoodsPrices{PriceValue::read(statement, first, code, GoodsMaster::kPrice10Field,
                                        PriceValue::Text::Decimal),
                       PriceValue::read(statement, first + 1, code, GoodsMaster::kPrice9Field,
                                        PriceValue::Text::Decimal)};
}

// The walk, in code order or in the file's storage order: the values come as they are stored.
class SqliteGoodsWalk : public GoodsWalk
{
public:
    // `handOutUnreadable`: a record whose prices cannot be read becomes the current record,
    // marked, instead of raising. `closedMessage`: what a walk whose goods master was closed
    // beneath it raises.
    // `readsRowid`: the statement's sixth column is the record's rowid.
    SqliteGoodsWalk(std::shared_ptr<Sqlite::Statement> statement,
                    std::function<void(const Sqlite::Error&)> raise, bool handOutUnreadable,
                    bool readsRowid, QString closedMessage)
        : m_statement(std::move(statement)), m_raise(std::move(raise)),
          m_handOutUnreadable(handOutUnreadable), m_readsRowid(readsRowid),
          m_closedMessage(std::move(closedMessage))
    {
        next();
    }

    ~SqliteGoodsWalk() override { m_statement->finalize(); }

    bool atEnd() const override { return m_atEnd; }
    const GoodsRecord& current() const override { return m_current; }

    void next() override
    {
        if (m_atEnd)
            return;
        Sqlite::Statement& statement = *m_statement;
        if (!statement.isPrepared()) {
            m_atEnd = true;
            throw AppError(m_closedMessage);
        }
        const Sqlite::Statement::Step step = statement.step();
        if (step != Sqlite::Statement::Step::Row) {
            m_atEnd = true;
            const Sqlite::Error error = statement.error();
            statement.finalize(); // lets other programs write again
            if (step == Sqlite::Statement::Step::Failed)
                m_raise(error);
            return;
        }
        // Read in full before it becomes the current record: a record that cannot be read
        // leaves the last one read in place. The two records swap, so that their strings keep
        // their buffers from goods to goods.
        GoodsRecord& next = m_next;
        if (!statement.isNull(0)) {
            SqliteGoodsMaster::readCode(statement, 0, next);
        } else {
            next.code = QString();
            next.key = GoodsKey();
        }
        assignTextOf(statement, 2, m_utf8, next.name);
        next.unreadable.clear();
        if (m_readsRowid)
            next.key.setRowid(statement.integer(5));
        try {
            const GoodsPrices prices = readPrices(statement, 3, next.code);
            next.price10 = prices.price10;
            next.price9 = prices.price9;
        } catch (const AppError& error) {
            if (!m_handOutUnreadable)
                throw;
            next.price10 = next.price9 = 0;
            next.unreadable = error.message();
        }
        std::swap(m_current, m_next);
    }

private:
    std::shared_ptr<Sqlite::Statement> m_statement;
    std::function<void(const Sqlite::Error&)> m_raise;
    bool m_handOutUnreadable;
    bool m_readsRowid;
    QString m_closedMessage;
    GoodsRecord m_current{QString(), QString(), 0, 0, GoodsKey(), QString()};
    GoodsRecord m_next{QString(), QString(), 0, 0, GoodsKey(), QString()};
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    bool m_atEnd = false;
};

// How a code's stored bytes address it (see decodeCode), without making its text when it is
// plain ASCII, as codes are as a rule.
GoodsKey::Stored storedOf(QByteArrayView bytes, bool isBlob)
{
    if (isBlob)
        return GoodsKey::Stored::Blob;
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return GoodsKey::Stored::Text;
    const QString text = QString::fromUtf8(bytes);
    return !text.contains(QChar::ReplacementCharacter) || text.toUtf8() == bytes
               ? GoodsKey::Stored::Text
               : GoodsKey::Stored::RawText;
}

// One reader of a batched walk: its statement (columns as the walk in any order reads them) and
// where its stretch stands.
struct BatchReader
{
    std::shared_ptr<Sqlite::Statement> statement;
    bool readsRowid = false;
    bool rowWaiting = false; // the statement's current row is not handed out yet
    bool ended = false;
    std::exception_ptr failure; // what ended it early
    QString nameText;           // a name stored as no text, as text
};

// Hands the reader's current row to `sink`, read as SqliteGoodsWalk reads a record.
void handOut(BatchReader& reader, GoodsSink& sink)
{
    const Sqlite::Statement& statement = *reader.statement;
    GoodsRow row{};
    row.stored = GoodsKey::Stored::Text;
    const bool hasCode = !statement.isNull(0);
    if (hasCode) {
        row.code = statement.blob(0);
        row.stored = storedOf(row.code, statement.integer(1) != 0);
    }
    if (statement.storageClass(2) == Sqlite::StorageClass::Text) {
        row.name = statement.text(2);
    } else {
        reader.nameText = textOf(statement, 2);
        row.nameText = &reader.nameText;
    }
    if (reader.readsRowid)
        row.rowid = statement.integer(5);
    // Whole numbers in range, as the file holds its prices as a rule, need no rule of reading.
    if (statement.storageClass(3) == Sqlite::StorageClass::Integer &&
        statement.storageClass(4) == Sqlite::StorageClass::Integer) {
        const qint64 price10 = statement.integer(3);
        const qint64 price9 = statement.integer(4);
        constexpr qint64 kLowest = std::numeric_limits<qint32>::min();
        constexpr qint64 kHighest = std::numeric_limits<qint32>::max();
        if (price10 >= kLowest && price10 <= kHighest && price9 >= kLowest && price9 <= kHighest) {
            row.price10 = qint32(price10);
            row.price9 = qint32(price9);
            sink.add(row);
            return;
        }
    }
    QString unreadable;
    try {
        const GoodsPrices prices =
            readPrices(statement, 3, hasCode ? QString::fromUtf8(row.code) : QString());
        row.price10 = prices.price10;
        row.price9 = prices.price9;
    } catch (const AppError& error) {
        row.price10 = row.price9 = 0;
        unreadable = error.message();
    }
    if (unreadable.isEmpty())
        sink.add(row);
    else
        sink.addUnreadable(row, unreadable);
}

// Runs one job at a time on a thread of its own: the batched walk's second reader.
class ReaderThread
{
public:
    ReaderThread()
    {
        try {
            m_thread = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            // No thread to be had: each job runs where it is started.
        }
    }
    ~ReaderThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    void start(std::function<void()> job)
    {
        if (!m_thread.joinable()) {
            job();
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_job = std::move(job);
        }
        m_changed.notify_all();
    }
    // Until the job started last has ended.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_job; });
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_job; });
            if (!m_job)
                return;
            const std::function<void()> job = m_job;
            lock.unlock();
            job();
            lock.lock();
            m_job = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job; // started, not yet ended
    bool m_quit = false;
    std::thread m_thread; // started once the members it uses are made
};

// The walk in storage order in batches, by one reader or by two (the second on a connection and
// a thread of its own, reading the rowids after the first's).
class SqliteBatchWalk : public GoodsBatchWalk
{
public:
    static constexpr int kBatchGoods = 4096;

    // `second`: the second reader's connection, closed with the walk; `finish` runs when the
    // walk goes, its statements finalized (it takes the second connection off the goods
    // master's list, gives the first its cache back).
    SqliteBatchWalk(std::vector<BatchReader> readers,
                    std::function<void(const Sqlite::Error&)> raise, QString closedMessage,
                    std::shared_ptr<Sqlite::Connection> second, std::function<void()> finish)
        : m_readers(std::move(readers)), m_raise(std::move(raise)),
          m_closedMessage(std::move(closedMessage)), m_second(std::move(second)),
          m_finish(std::move(finish))
    {
        if (m_readers.size() > 1)
            m_thread = std::make_unique<ReaderThread>();
    }

    ~SqliteBatchWalk() override
    {
        m_thread.reset();
        for (BatchReader& reader : m_readers)
            reader.statement->finalize(); // lets other programs write again
        if (m_finish)
            m_finish();
        if (m_second)
            m_second->close();
    }

    int readers() const override { return int(m_readers.size()); }
    int failedReader() const override { return m_failed; }

    bool next(std::span<GoodsSink* const> sinks) override
    {
        // The second reader goes on only while the first one has not failed: its goods would be
        // dropped.
        const bool second = m_readers.size() > 1 && !m_readers[1].ended && !m_readers[0].failure;
        if (second)
            m_thread->start([this, sinks] { readBatch(m_readers[1], *sinks[1]); });
        if (!m_readers[0].ended)
            readBatch(m_readers[0], *sinks[0]);
        if (second)
            m_thread->wait();
        // A failure counts once every goods before it in storage order has been handed out:
        // a reader that failed after the first one's stretch waits for that one's end.
        bool before = true;
        for (size_t i = 0; i < m_readers.size() && before; ++i) {
            if (m_readers[i].failure) {
                m_failed = int(i);
                std::rethrow_exception(m_readers[i].failure);
            }
            before = m_readers[i].ended;
        }
        return std::any_of(m_readers.begin(), m_readers.end(),
                           [](const BatchReader& reader) { return !reader.ended; });
    }

private:
    void readBatch(BatchReader& reader, GoodsSink& sink)
    {
        try {
            Sqlite::Statement& statement = *reader.statement;
            for (int handed = 0; handed < kBatchGoods; ++handed) {
                if (!reader.rowWaiting) {
                    if (!statement.isPrepared()) {
                        reader.ended = true;
                        reader.failure = std::make_exception_ptr(AppError(m_closedMessage));
                        return;
                    }
                    const Sqlite::Statement::Step step = statement.step();
                    if (step != Sqlite::Statement::Step::Row) {
                        reader.ended = true;
                        const Sqlite::Error error = statement.error();
                        statement.finalize(); // lets other programs write again
                        if (step == Sqlite::Statement::Step::Failed)
                            reader.failure = raised(error);
                        return;
                    }
                }
                reader.rowWaiting = false;
                handOut(reader, sink);
            }
        } catch (...) {
            reader.ended = true;
            reader.failure = std::current_exception();
        }
    }

    std::exception_ptr raised(const Sqlite::Error& error) const
    {
        try {
            m_raise(error);
        } catch (...) {
            return std::current_exception();
        }
        return std::make_exception_ptr(AppError(error.message));
    }

    std::vector<BatchReader> m_readers;
    std::function<void(const Sqlite::Error&)> m_raise;
    QString m_closedMessage;
    std::shared_ptr<Sqlite::Connection> m_second;
    std::function<void()> m_finish;
    std::unique_ptr<ReaderThread> m_thread;
    int m_failed = 0;
};

} // namespace

QString SqliteGoodsMaster::codeColumns()
{
    return QStringLiteral("CAST(%1 AS BLOB), typeof(%1) = 'blob'").arg(codeColumn());
}

void SqliteGoodsMaster::readCode(const Sqlite::Statement& statement, int first, GoodsRecord& goods)
{
    decodeCode(statement.blob(first), statement.integer(first + 1) != 0, goods);
}

SqliteGoodsMaster::SqliteGoodsMaster(const QString& dbPath, int busyTimeoutMs)
    : m_path(dbPath), m_busyTimeoutMs(busyTimeoutMs)
{
}

SqliteGoodsMaster::~SqliteGoodsMaster()
{
    close();
}

bool SqliteGoodsMaster::isOpen() const
{
    return m_db.isOpen();
}

void SqliteGoodsMaster::interruptCall(int attempt)
{
    // The engine has nothing firmer than its interrupt: a read blocked in the kernel goes on.
    Q_UNUSED(attempt);
    m_db.interrupt();
    const std::lock_guard lock(m_readersMutex);
    for (const std::weak_ptr<Sqlite::Connection>& reader : m_readers) {
        if (const std::shared_ptr<Sqlite::Connection> connection = reader.lock())
            connection->interrupt();
    }
}

void SqliteGoodsMaster::close()
{
    // The engine closes no connection that still has statements.
    for (const std::weak_ptr<Sqlite::Statement>& held : m_walks) {
        if (const auto statement = held.lock())
            statement->finalize();
    }
    m_walks.clear();
    m_exchange.finalize();
    m_exchangeAt.finalize();
    m_groupCacheSet = false;
    m_db.close();
}

void SqliteGoodsMaster::open()
{
    if (isOpen())
        return;
    if (!QFileInfo(m_path).isFile()) {
        if (m_folderSource.isEmpty())
            throw AppError(
                QStringLiteral("商品マスタ %1 がありません").arg(Causes::shownPath(m_path)));
        throw AppError(QStringLiteral("商品マスタ %1 がありません（フォルダは %2）")
                           .arg(Causes::shownPath(m_path), m_folderSource));
    }
    // Read-write, never created: should the file vanish meanwhile, the engine refuses.
    const Sqlite::Error error =
        m_db.open(m_path, Sqlite::Connection::Mode::ReadWrite, m_busyTimeoutMs);
    if (error.isError())
        raiseEngineError(error, QStringLiteral("を開けません"));
    try {
        checkLayout();
    } catch (...) {
        m_db.close();
        throw;
    }
}

void SqliteGoodsMaster::checkLayout()
{
    const QString what = QStringLiteral("の表 GOODSMST を調べられません");
    Sqlite::Statement query =
        prepared(QStringLiteral("PRAGMA table_info(%1)").arg(tableName()), what);
    QStringList columns;
    Sqlite::Statement::Step step;
    while ((step = query.step()) == Sqlite::Statement::Step::Row)
        columns.append(query.string(1));
    if (step == Sqlite::Statement::Step::Failed)
        raiseEngineError(query.error(), what);
    if (columns.isEmpty())
        throw AppError(
            QStringLiteral("商品マスタ %1 に表 %2 がありません").arg(m_path, kTableName));
    for (const QString& field : {kCodeField, kNameField, kPrice10Field, kPrice9Field}) {
        if (!columns.contains(field))
            throw AppError(QStringLiteral("商品マスタ %1 の表 %2 に列 %3 がありません")
                               .arg(m_path, kTableName, field));
    }
    // A column of the same name would stand for the rowid; a table WITHOUT ROWID has none.
    m_rowidColumn.clear();
    for (const QString& name :
         {QStringLiteral("_rowid_"), QStringLiteral("rowid"), QStringLiteral("oid")}) {
        if (columns.contains(name, Qt::CaseInsensitive))
            continue;
        Sqlite::Statement probe;
        if (!probe
                 .prepare(
                     m_db,
                     QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(name, tableName()).toUtf8())
                 .isError())
            m_rowidColumn = name;
        break;
    }
}

void SqliteGoodsMaster::requireOpen() const
{
    if (!isOpen())
        throw AppError(QStringLiteral("商品マスタ %1 が開かれていません").arg(m_path));
}

void SqliteGoodsMaster::raiseEngineError(const Sqlite::Error& error, const QString& what) const
{
    // The cause comes first and the file last, so that the cause survives where the message is
    // cut (the log keeps the first 94 bytes of an entry).
    const QString reason = Causes::ofSqlite(error.code, error.message.trimmed());
    if (error.isLock())
        throw AppError(Error{Error::Kind::Engine,
                             QStringLiteral("商品マスタ%1: 他のプログラムが使用中のためロックされて"
                                            "います（%2）: %3")
                                 .arg(what, error.message.trimmed(), m_path),
                             reason});
    throw AppError(Error{Error::Kind::Engine,
                         QStringLiteral("商品マスタ%1（%2）: %3").arg(what, reason, m_path),
                         reason});
}

Sqlite::Statement SqliteGoodsMaster::prepared(const QString& sql, const QString& what) const
{
    requireOpen();
    Sqlite::Statement statement;
    const Sqlite::Error error = statement.prepare(m_db, sql.toUtf8());
    if (error.isError())
        raiseEngineError(error, what);
    return statement;
}

void SqliteGoodsMaster::execute(const QByteArray& sql, const QString& what)
{
    requireOpen();
    const Sqlite::Error error = m_db.execute(sql);
    if (error.isError())
        raiseEngineError(error, what);
}

qint32 SqliteGoodsMaster::countCodes(const QString& first, const QString& last)
{
    const QString what = QStringLiteral("の件数を数えられません");
    Sqlite::Statement query = prepared(QStringLiteral("SELECT COUNT(%1) AS CNT FROM %2 "
                                                      "WHERE %1 >= ?1 COLLATE BINARY "
                                                      "AND %1 <= ?2 COLLATE BINARY")
                                           .arg(codeColumn(), tableName()),
                                       what);
    query.bindString(1, first);
    query.bindString(2, last);
    if (query.step() != Sqlite::Statement::Step::Row)
        raiseEngineError(query.error(), what);
    const qint64 count = query.integer(0);
    if (count > std::numeric_limits<qint32>::max())
        throw AppError(
            QStringLiteral("商品マスタ %1 の件数 %2 が多すぎます").arg(m_path).arg(count));
    return static_cast<qint32>(count);
}

std::unique_ptr<GoodsWalk> SqliteGoodsMaster::walkFrom(const QString& firstCode)
{
    return walk(firstCode, true);
}

std::unique_ptr<GoodsWalk> SqliteGoodsMaster::walkAnyOrderFrom(const QString& firstCode)
{
    return walk(firstCode, false);
}

std::unique_ptr<GoodsWalk> SqliteGoodsMaster::walk(const QString& firstCode, bool inCodeOrder)
{
    const QString what = QStringLiteral("を読めません");
    // In code order: COLLATE BINARY on both sides keeps the order and the range on the primary
    // index. In any order: the table's own pages one after the other (NOT INDEXED), far
    // cheaper than the index's order on a master whose records lie in no code order. The code
    // comes as its stored bytes and storage class, so that a code its text cannot address keeps
    // them. A blob sorts after every text: the walk from a text reaches it last.
    // In any order each record's rowid comes too, for the exchange to find it by.
    const bool readsRowid = !inCodeOrder && !m_rowidColumn.isEmpty();
    const QString rowidColumn = readsRowid ? QStringLiteral(", ") + m_rowidColumn : QString();
    const QString sql = inCodeOrder ? QStringLiteral("SELECT %5, %2, %3 FROM %4 "
                                                     "WHERE %1 >= ?1 COLLATE BINARY "
                                                     "ORDER BY %1 COLLATE BINARY")
                                    : QStringLiteral("SELECT %5, %2, %3") + rowidColumn +
                                          QStringLiteral(" FROM %4 NOT INDEXED "
                                                         "WHERE %1 >= ?1 COLLATE BINARY");
    auto statement = std::make_shared<Sqlite::Statement>(
        prepared(sql.arg(codeColumn(), SqlNames::quoted(kNameField), priceColumns(), tableName(),
                         codeColumns()),
                 what));
    statement->bindString(1, firstCode);
    std::erase_if(m_walks, [](const auto& held) { return held.expired(); });
    m_walks.push_back(statement);
    return std::make_unique<SqliteGoodsWalk>(
        std::move(statement),
        [this, what](const Sqlite::Error& error) { raiseEngineError(error, what); }, !inCodeOrder,
        readsRowid, QStringLiteral("商品マスタ %1 が開かれていません").arg(m_path));
}

std::unique_ptr<GoodsBatchWalk> SqliteGoodsMaster::batchWalkAnyOrderFrom(const QString& firstCode)
{
    const QString what = QStringLiteral("を読めません");
    const auto raise = [this, what](const Sqlite::Error& error) { raiseEngineError(error, what); };
    const QString closedMessage = QStringLiteral("商品マスタ %1 が開かれていません").arg(m_path);
    // The columns of walk() in any order, and with two readers a range of rowids for each
    // (`rowids`, the rowid column as %1).
    const auto walkSql = [this](const QString& rowids) {
        const bool readsRowid = !m_rowidColumn.isEmpty();
        return (QStringLiteral("SELECT %5, %2, %3") +
                (readsRowid ? QStringLiteral(", ") + m_rowidColumn : QString()) +
                QStringLiteral(" FROM %4 NOT INDEXED WHERE %1 >= ?1 COLLATE BINARY"))
                   .arg(codeColumn(), SqlNames::quoted(kNameField), priceColumns(), tableName(),
                        codeColumns()) +
               (rowids.isEmpty() ? QString() : rowids.arg(m_rowidColumn));
    };
    const auto statementFor = [&](const QString& rowids) {
        return std::make_shared<Sqlite::Statement>(prepared(walkSql(rowids), what));
    };
    // The walk reads each page once: the connection's cache, filled by the count before it,
    // gives back all but a little for the walk's length (the search's peak memory).
    requireOpen();
    qint64 cacheSize = 0;
    {
        Sqlite::Statement cache = prepared(QStringLiteral("PRAGMA cache_size"), what);
        if (cache.step() == Sqlite::Statement::Step::Row)
            cacheSize = cache.integer(0);
    }
    const auto restoreCache = [this, cacheSize] {
        if (cacheSize != 0 && isOpen())
            m_db.execute(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize).toUtf8());
    };
    if (cacheSize != 0)
        m_db.execute(QByteArray("PRAGMA cache_size = -") + QByteArray::number(kWalkCacheKiB));
    struct Restore
    {
        std::function<void()> restore;
        ~Restore()
        {
            if (restore)
                restore();
        }
    } restoreUnlessWalking{restoreCache};
    const auto held = [this](const std::shared_ptr<Sqlite::Statement>& statement) {
        std::erase_if(m_walks, [](const auto& walk) { return walk.expired(); });
        m_walks.push_back(statement);
    };
    const auto alone = [&] {
        std::vector<BatchReader> readers(1);
        readers[0].statement = statementFor(QString());
        readers[0].statement->bindString(1, firstCode);
        readers[0].readsRowid = !m_rowidColumn.isEmpty();
        held(readers[0].statement);
        restoreUnlessWalking.restore = nullptr;
        return std::make_unique<SqliteBatchWalk>(std::move(readers), raise, closedMessage, nullptr,
                                                 restoreCache);
    };
    if (m_rowidColumn.isEmpty())
        return alone();

    // Two readers see the same file only when no other program commits between their reads'
    // starts. In rollback-journal mode a writer commits only once no connection holds the
    // file's shared lock: the first connection takes it (the statement of the rowids' range
    // below holds it while it is not reset) and keeps it until the second one holds its own,
    // and each read keeps its lock to its end, so no commit falls between or within the two
    // reads and both read the same state. In WAL mode a writer commits beside readers and each
    // read sees the file as it was at its own start: there one connection reads alone.
    Sqlite::Statement range =
        prepared(QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                     .arg(m_rowidColumn, tableName()),
                 what);
    if (range.step() != Sqlite::Statement::Step::Row)
        raiseEngineError(range.error(), what);
    if (range.isNull(0) || range.isNull(1))
        return alone();
    const qint64 lowest = range.integer(0);
    const qint64 highest = range.integer(1);
    // A table of a few batches is read by one: a thread and a connection cost more there.
    // Unsigned: rowids may lie anywhere in the signed 64-bit range.
    const quint64 span = quint64(highest) - quint64(lowest);
    if (span < quint64(kSplitGoods))
        return alone();
    {
        Sqlite::Statement mode = prepared(QStringLiteral("PRAGMA journal_mode"), what);
        if (mode.step() != Sqlite::Statement::Step::Row ||
            mode.text(0).compare("wal", Qt::CaseInsensitive) == 0)
            return alone();
    }
    const qint64 middle = qint64(quint64(lowest) + span / 2);
    std::vector<BatchReader> readers(2);
    readers[0].statement = statementFor(QStringLiteral(" AND %1 <= ?2"));
    readers[0].statement->bindString(1, firstCode);
    readers[0].statement->bindInteger(2, middle);
    readers[0].readsRowid = true;

    // The second connection never waits for a lock: while the first holds the shared lock, a
    // lock refused means another program waits to commit, and waiting for it would wait for
    // the first connection's own read to end. The first then reads alone.
    auto second = std::make_shared<Sqlite::Connection>();
    if (second->open(m_path, Sqlite::Connection::Mode::ReadWrite, 0).isError())
        return alone();
    second->execute(QByteArray("PRAGMA cache_size = -") + QByteArray::number(kWalkCacheKiB));
    {
        const std::lock_guard lock(m_readersMutex);
        std::erase_if(m_readers, [](const auto& reader) { return reader.expired(); });
        m_readers.push_back(second);
    }
    const auto forget = [this, connection = second.get()] {
        const std::lock_guard lock(m_readersMutex);
        std::erase_if(m_readers, [connection](const auto& reader) {
            return reader.expired() || reader.lock().get() == connection;
        });
    };
    const auto closeSecond = [&] {
        forget();
        second->close();
    };
    readers[1].readsRowid = true;
    readers[1].statement = std::make_shared<Sqlite::Statement>();
    Sqlite::Statement& statement = *readers[1].statement;
    if (statement.prepare(*second, walkSql(QStringLiteral(" AND %1 > ?2")).toUtf8()).isError()) {
        statement.finalize();
        closeSecond();
        return alone();
    }
    statement.bindString(1, firstCode);
    statement.bindInteger(2, middle);
    switch (statement.step()) {
    case Sqlite::Statement::Step::Row:
        readers[1].rowWaiting = true;
        break;
    case Sqlite::Statement::Step::Done:
        readers[1].ended = true;
        statement.finalize();
        break;
    case Sqlite::Statement::Step::Failed:
        // Refused a lock, or a fault in its stretch: the first connection reads everything and
        // meets the fault itself.
        statement.finalize();
        closeSecond();
        return alone();
    }
    range.finalize(); // the second read holds its own lock now
    held(readers[0].statement);
    restoreUnlessWalking.restore = nullptr;
    return std::make_unique<SqliteBatchWalk>(std::move(readers), raise, closedMessage,
                                             std::move(second), [forget, restoreCache] {
                                                 forget();
                                                 restoreCache();
                                             });
}

// The code of `key` at `first` and whether it is a blob at `first` + 1, for the comparison
// "= CASE WHEN ?blob THEN ?code ELSE CAST(?code AS TEXT) END": a text with the very bytes of a
// code that is no valid text, or the blob itself. The primary index stays in use.
void SqliteGoodsMaster::bindCode(Sqlite::Statement& statement, int first, const GoodsKey& key) const
{
    // Every statement that binds a code runs and is reset or ends while the key is alive.
    constexpr auto kept = Sqlite::Statement::Bytes::KeptUntilReset;
    if (key.stored() == GoodsKey::Stored::Text)
        statement.bindText(first, key.bytes(), kept);
    else
        statement.bindBlob(first, key.bytes(), kept);
    statement.bindInteger(first + 1, key.isBlob() ? 1 : 0);
}

namespace {

QString codeEquals(int first)
{
    return QStringLiteral("%1 = CASE WHEN ?%3 THEN ?%2 ELSE CAST(?%2 AS TEXT) END COLLATE BINARY")
        .arg(SqlNames::quoted(GoodsMaster::kCodeField))
        .arg(first)
        .arg(first + 1);
}

} // namespace

std::optional<GoodsPrices> SqliteGoodsMaster::find(const GoodsKey& key)
{
    const QString shown = key.shown();
    const QString what = QStringLiteral("で商品コード %1 を探せません").arg(shown);
    Sqlite::Statement query = prepared(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                           .arg(priceColumns(), tableName(), codeEquals(1)),
                                       what);
    bindCode(query, 1, key);
    switch (query.step()) {
    case Sqlite::Statement::Step::Row:
        return readPrices(query, 0, shown);
    case Sqlite::Statement::Step::Done:
        return std::nullopt;
    case Sqlite::Statement::Step::Failed:
        break;
    }
    raiseEngineError(query.error(), what);
}

StoreResult SqliteGoodsMaster::exchangePrices(const GoodsKey& key, const QString& newField,
                                              const QString& oldField, qint32 shownNew,
                                              qint32 shownOld)
{
    return exchange(key, newField, oldField, shownOld, shownNew, shownNew, shownOld);
}

StoreResult SqliteGoodsMaster::restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                                             std::optional<qint32> backup9)
{
    // The record holds the backup's prices exchanged: 金額１０ the backup's 金額９.
    return exchange(key, kPrice10Field, kPrice9Field, backup10, backup9, backup9.value_or(0),
                    backup10.value_or(0));
}

void SqliteGoodsMaster::prepareExchange(Sqlite::Statement& statement, QString& preparedFor,
                                        bool atRowid, const QString& newField,
                                        const QString& oldField,
                                        const std::function<QString()>& what)
{
    if (statement.isPrepared() && preparedFor == newField)
        return;
    const QString newColumn = QStringLiteral("IFNULL(%1, 0)").arg(SqlNames::quoted(newField));
    const QString oldColumn = QStringLiteral("IFNULL(%1, 0)").arg(SqlNames::quoted(oldField));
    // One statement: both prices change together, and only while the record still holds what
    // the grid showed (?5 and ?6) or already holds it exchanged, an empty field holding 0. ?1
    // and ?2 are what is stored, NULL for an empty field. The code is bound as bindCode() says,
    // the rowid as ?7. It stays prepared: an exchange run stores up to a whole master's goods.
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ?1, %3 = ?2 WHERE %4 "
                                       "AND ((%5 = ?5 AND %6 = ?6) OR (%5 = ?6 AND %6 = ?5))")
                            .arg(tableName(), SqlNames::quoted(newField),
                                 SqlNames::quoted(oldField), codeEquals(3), newColumn, oldColumn) +
                        (atRowid ? QStringLiteral(" AND %1 = ?7").arg(m_rowidColumn) : QString());
    preparedFor.clear();
    const Sqlite::Error error = statement.prepare(m_db, sql.toUtf8(), true);
    if (error.isError())
        raiseEngineError(error, what());
    preparedFor = newField;
}

std::vector<StoreResult> SqliteGoodsMaster::exchangeGroup(std::span<const ExchangeRequest> requests,
                                                          const QString& newField,
                                                          const QString& oldField)
{
    // The fields are checked once for the call: an exchange run sends up to a million goods.
    requireExchangeFields(newField, oldField);
    requireOpen();
    std::vector<StoreResult> results;
    results.reserve(requests.size());
    for (const ExchangeRequest& request : requests)
        results.push_back(store(request.key, newField, oldField, request.shownOld, request.shownNew,
                                request.shownNew, request.shownOld));
    return results;
}

void SqliteGoodsMaster::requireExchangeFields(const QString& newField, const QString& oldField)
{
    if (!PriceValue::isPriceField(newField) || !PriceValue::isPriceField(oldField) ||
        newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
}

StoreResult SqliteGoodsMaster::exchange(const GoodsKey& code, const QString& newField,
                                        const QString& oldField, std::optional<qint32> storeNew,
                                        std::optional<qint32> storeOld, qint32 guardNew,
                                        qint32 guardOld)
{
    requireExchangeFields(newField, oldField);
    requireOpen();
    return store(code, newField, oldField, storeNew, storeOld, guardNew, guardOld);
}

StoreResult SqliteGoodsMaster::store(const GoodsKey& code, const QString& newField,
                                     const QString& oldField, std::optional<qint32> storeNew,
                                     std::optional<qint32> storeOld, qint32 guardNew,
                                     qint32 guardOld)
{
    const auto what = [&code] {
        return QStringLiteral("の商品コード %1 を更新できません").arg(code.shown());
    };
    // Runs `statement` with the values (a rowid, ?7, is bound before); the number of records
    // changed, or nothing when the statement failed for this record alone.
    const auto run = [&](Sqlite::Statement& statement) -> std::optional<qint64> {
        // ?1 is stored into the new-rate field: the price shown as the old one; ?2 the other way.
        if (storeNew)
            statement.bindInteger(1, *storeNew);
        else
            statement.bindNull(1);
        if (storeOld)
            statement.bindInteger(2, *storeOld);
        else
            statement.bindNull(2);
        bindCode(statement, 3, code);
        statement.bindInteger(5, guardNew);
        statement.bindInteger(6, guardOld);
        const Sqlite::Statement::Step step = statement.step();
        if (step != Sqlite::Statement::Step::Failed) {
            const qint64 changes = m_db.changes();
            // Every value is bound again before the next run: they need no clearing.
            statement.rewind();
            return changes;
        }
        const Sqlite::Error error = statement.error();
        statement.reset();
        // A refusal of this one record (a constraint, a trigger) is its own failure; an error
        // of the whole file would refuse every other record too.
        if (error.concernsDatabase())
            raiseEngineError(error, what());
        return std::nullopt;
    };
    // Where the walk found the record: the code and the prices are checked there as well. A
    // record no longer there (deleted, the file rebuilt) is looked for by its code.
    if (const std::optional<qint64> rowid = code.rowid(); rowid && !m_rowidColumn.isEmpty()) {
        prepareExchange(m_exchangeAt, m_exchangeAtNewField, true, newField, oldField, what);
        m_exchangeAt.bindInteger(7, *rowid);
        if (run(m_exchangeAt) == 1)
            return StoreResult::Exchanged;
    }
    prepareExchange(m_exchange, m_exchangeNewField, false, newField, oldField, what);
    const std::optional<qint64> changes = run(m_exchange);
    if (!changes)
        return StoreResult::Failed;
    if (*changes == 1)
        return StoreResult::Exchanged;
    return whyUnchanged(code, what());
}

StoreResult SqliteGoodsMaster::whyUnchanged(const GoodsKey& code, const QString& what)
{
    Sqlite::Statement query;
    Sqlite::Error error = query.prepare(
        m_db, QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(tableName(), codeEquals(1)).toUtf8());
    Sqlite::Statement::Step step = Sqlite::Statement::Step::Failed;
    if (!error.isError()) {
        bindCode(query, 1, code);
        step = query.step();
        error = query.error();
    }
    if (step == Sqlite::Statement::Step::Failed) {
        if (error.concernsDatabase())
            raiseEngineError(error, what);
        // A record that cannot even be looked up counts as a failed store, not a missing one.
        return StoreResult::Failed;
    }
    return step == Sqlite::Statement::Step::Row ? StoreResult::Failed : StoreResult::NotFound;
}

void SqliteGoodsMaster::beginGroup()
{
    if (!m_groupCacheSet && isOpen()) {
        // A group's changed pages stay in the connection's cache until its commit; a cache that
        // holds a whole group spares the engine spilling them early, which costs extra syncs.
        // It is this connection's own setting: the file is not changed.
        m_db.execute(QStringLiteral("PRAGMA cache_size = -%1").arg(kGroupCacheKiB).toUtf8());
        m_groupCacheSet = true;
    }
    // IMMEDIATE: the write lock is taken now, waiting at most the busy timeout, instead of at the
    // first store of the group.
    execute("BEGIN IMMEDIATE", QStringLiteral("の更新を始められません"));
}

void SqliteGoodsMaster::commitGroup()
{
    execute("COMMIT", QStringLiteral("の更新を確定できません"));
    // The committed group's pages are not needed again: the groups go through the file in its
    // storage order. Kept, they would fill the group cache with pages no group reads again
    // (12 MiB at a million goods all exchanged, where a group changes some 400 pages).
    m_db.releaseCache();
}

qint64 SqliteGoodsMaster::openGroupBytes() const
{
    // The cache is given back at every commit: what it holds now is the open group's.
    return m_db.cacheBytes();
}

void SqliteGoodsMaster::rollbackGroup()
{
    if (isOpen())
        m_db.execute("ROLLBACK"); // fails harmlessly when no transaction is open
}

void SqliteGoodsMaster::checkWritable()
{
    const QString what = QStringLiteral("に書き込めません");
    beginGroup();
    try {
        // The write lock alone is granted on a read-only file or in a folder where the journal
        // cannot be made; a write is refused there. Writing the value the header already holds
        // makes the engine journal and write a page as a store would, and changes nothing
        // (and the rollback drops even that).
        Sqlite::Statement query = prepared(QStringLiteral("PRAGMA user_version"), what);
        if (query.step() != Sqlite::Statement::Step::Row)
            raiseEngineError(query.error(), what);
        const qint64 version = query.integer(0);
        query.finalize();
        execute(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8(), what);
    } catch (...) {
        rollbackGroup();
        throw;
    }
    rollbackGroup();
}
