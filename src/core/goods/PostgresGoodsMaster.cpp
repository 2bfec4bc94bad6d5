// The goods master as a table on a PostgreSQL server: plain statements, every value bound,
// the code order fixed to byte order (COLLATE "C") as on the embedded engine.
#include "PostgresGoodsMaster.h"

#include "platform/Causes.h"

#include "SnapshotFile.h"
#include "goods/PriceValue.h"
#include "goods/SqlNames.h"
#include "platform/AppError.h"

#include <QSet>
#include <QStringList>

#include <libpq-fe.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace {

const QString kCode = SqlNames::quoted(GoodsMaster::kCodeField);
const QString kName = SqlNames::quoted(GoodsMaster::kNameField);
const QString kPrice10 = SqlNames::quoted(GoodsMaster::kPrice10Field);
const QString kPrice9 = SqlNames::quoted(GoodsMaster::kPrice9Field);
// Byte order of the code text, as the embedded engine's primary index gives it.
const QString kByteOrder = QStringLiteral(" COLLATE \"C\"");
// The exchange statement's name while a group's transaction holds it prepared.
const QByteArray kGroupStatement = QByteArrayLiteral("trelvanik_exchange");
// The OID PostgreSQL gives its type numeric.
constexpr int kNumericOid = 1700;

Pg::Statement statement(const QString& sql, QList<QByteArray> values = {})
{
    return Pg::Statement{sql.toUtf8(), std::move(values)};
}

// Gives back the exchange statement a group prepared.
Pg::Statement groupStatementDeallocation()
{
    return Pg::Statement{QByteArrayLiteral("DEALLOCATE ") + kGroupStatement};
}

// Type numbers of the server's built-in types (pg_type), as libpq hands them over.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

// The declared type of a column of the backup copy that keeps a value of this server type as
// the server had it: whole numbers and booleans INTEGER, floating point REAL, numeric NUMERIC
// (its exact text turns into a number only where none of it is lost), bytea BLOB, all else TEXT.
QString declaredTypeFor(Oid type)
{
    switch (type) {
    case kBoolOid:
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
        return QStringLiteral("INTEGER");
    case kFloat4Oid:
    case kFloat8Oid:
        return QStringLiteral("REAL");
    case kNumericOid:
        return QStringLiteral("NUMERIC");
    case kByteaOid:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("TEXT");
    }
}

// The server's text of a floating-point value, which also spells NaN and the infinities.
double realOf(QByteArrayView text)
{
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    return text.toDouble();
}

// One value of a row (text format) into the backup copy, by its column's type.
void storeValue(SnapshotFile& file, int column, const Pg::Result& result, int row, Oid type)
{
    if (result.isNull(row, column)) {
        file.setNull(column);
        return;
    }
    const QByteArrayView text = result.value(row, column);
    switch (type) {
    case kBoolOid:
        file.setInteger(column, text == "t" ? 1 : 0);
        break;
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
        file.setInteger(column, text.toLongLong());
        break;
    case kFloat4Oid:
    case kFloat8Oid:
        file.setReal(column, realOf(text));
        break;
    case kByteaOid: {
        const QByteArray bytes = result.bytes(row, column);
        if (bytes.isNull())
            throw AppError(QStringLiteral("バイト列の値を読めません"));
        file.setBlob(column, bytes);
        break;
    }
    default:
        // numeric, text, dates and times and the rest: the server's own text.
        file.setText(column, text);
    }
}

// A price by the one price rule, as the server's type hands it over: whole numbers and floating
// point as numbers, a numeric column's text ("1050.00") with a fraction of zeros allowed.
qint32 priceOf(const Pg::Result& rows, int row, int column, const QString& code,
               const QString& field)
{
    if (rows.isNull(row, column))
        return 0;
    const QByteArrayView text = rows.value(row, column);
    switch (rows.columnType(column)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
        return PriceValue::read(qint64(text.toLongLong()), code, field);
    case kFloat4Oid:
    case kFloat8Oid:
        return PriceValue::read(realOf(text), code, field);
    default:
        return PriceValue::readText(QString::fromUtf8(text), code, field,
                                    PriceValue::Text::DecimalWithZeroFraction);
    }
}

GoodsPrices readPrices(const Pg::Result& rows, int first, const QString& code, int row = 0)
{
    return GoodsPrices{priceOf(rows, row, first, code, GoodsMaster::kPrice10Field),
                       priceOf(rows, row, first + 1, code, GoodsMaster::kPrice9Field)};
}

// A one-dimensional array in the server's text form, for a value bound as `text[]` or `int8[]`.
class ArrayText
{
public:
    explicit ArrayText(size_t items) { m_text.reserve(qsizetype(items) * 16 + 2); }
    // A text element, quoted: a code may hold braces, commas, quotes, backslashes or blanks.
    void addText(const QByteArray& text)
    {
        separate();
        m_text.append('"');
        for (const char c : text) {
            if (c == '"' || c == '\\')
                m_text.append('\\');
            m_text.append(c);
        }
        m_text.append('"');
    }
    // A number, or NULL for a null QByteArray (an empty field).
    void addNumber(const QByteArray& number)
    {
        separate();
        m_text.append(number.isNull() ? QByteArrayLiteral("NULL") : number);
    }
    QByteArray text() const { return m_text.isEmpty() ? QByteArrayLiteral("{}") : m_text + '}'; }

private:
    void separate() { m_text.append(m_text.isEmpty() ? '{' : ','); }
    QByteArray m_text;
};

class PostgresGoodsWalk : public GoodsWalk
{
public:
    // `end` is called once when the rows stop or the walk goes, with whether they all came and
    // the reader's error; it raises when the walk is incomplete.
    PostgresGoodsWalk(std::shared_ptr<Pg::RowReader> reader,
                      std::function<void(bool complete, const Pg::Error&)> end)
        : m_reader(std::move(reader)), m_end(std::move(end))
    {
        next();
    }

    ~PostgresGoodsWalk() override
    {
        if (!m_atEnd && !m_reader->wasAbandoned()) {
            m_reader->abandon(); // cancels the rest of the query
            m_reader.reset();
            try {
                m_end(false, {});
            } catch (const AppError&) {
                // a walk given up is not reported
            }
        }
    }

    bool atEnd() const override { return m_atEnd; }
    const GoodsRecord& current() const override { return m_current; }

    void next() override
    {
        if (m_atEnd)
            return;
        if (m_reader->wasAbandoned()) {
            // Another statement took the connection: the walk ends here, as Qt's driver ended it.
            m_atEnd = true;
            m_reader.reset();
            return;
        }
        Pg::Result row = m_reader->next();
        if (!row.hasRows()) {
            m_atEnd = true;
            const Pg::Error error = m_reader->error();
            const bool complete = row.ok() && error.message.isEmpty();
            m_reader.reset();
            m_end(complete, error);
            return;
        }
        m_current.code = row.string(0, 0);
        m_current.key = GoodsKey(m_current.code);
        m_current.name = row.isNull(0, 1) ? QString() : row.string(0, 1);
        const GoodsPrices prices = readPrices(row, 2, m_current.code);
        m_current.price10 = prices.price10;
        m_current.price9 = prices.price9;
    }

private:
    std::shared_ptr<Pg::RowReader> m_reader;
    std::function<void(bool, const Pg::Error&)> m_end;
    GoodsRecord m_current{};
    bool m_atEnd = false;
};

} // namespace

PostgresGoodsMaster::PostgresGoodsMaster(const QString& connect, const QString& table,
                                         int lockTimeoutMs)
    : m_connectText(connect), m_connect(PgConnectString::parse(connect)),
      m_table(table.isEmpty() ? kDefaultTable : table), m_lockTimeoutMs(lockTimeoutMs)
{
}

PostgresGoodsMaster::~PostgresGoodsMaster()
{
    close();
}

QString PostgresGoodsMaster::shownName() const
{
    const QString server = m_connect.shown();
    return QStringLiteral("%1 の表 %2")
        .arg(server.isEmpty() ? QStringLiteral("（libpq の既定の接続）") : server, m_table);
}

bool PostgresGoodsMaster::isOpen() const
{
    return m_db.isOpen() && !m_db.isLost();
}

void PostgresGoodsMaster::interruptCall(int attempt)
{
    m_db.interrupt(attempt);
    const std::lock_guard lock(m_snapshotMutex);
    if (m_snapshotReader)
        m_snapshotReader->interruptCall(attempt);
}

void PostgresGoodsMaster::close()
{
    m_inGroup = false;
    m_groupStatement.clear(); // gone with the session
    m_db.close();
}

void PostgresGoodsMaster::open()
{
    if (isOpen())
        return;
    m_db.close();
    const Pg::Error error = m_db.open(m_connect.parameters());
    if (!error.message.isEmpty()) {
        QString reason = engineText(error);
        // libpq passes over a password file others may read with a warning on standard error,
        // which nobody sees: said here, where the missing password is.
        if (Causes::classifyConnectFailure(error.message) == Causes::ConnectFailure::NoPassword) {
            const QString problem =
                Causes::passwordFileProblem(Causes::passwordFilePath(m_connect.value("passfile")));
            if (!problem.isEmpty())
                reason = problem + QStringLiteral("。") + reason;
        }
        throw AppError(Error{Error::Kind::Unreachable,
                             QStringLiteral("商品マスタのサーバーに接続できません: %1").arg(reason),
                             error.message.trimmed(), where()});
    }
    try {
        checkLayout();
    } catch (...) {
        close();
        throw;
    }
}

void PostgresGoodsMaster::checkLayout()
{
    const QString what = QStringLiteral("を読めません");
    // The role, and a query for no row: the columns, without reading the table.
    std::vector<Pg::Result> results = runInTransaction(
        {statement(QStringLiteral("SELECT current_user")),
         statement(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(SqlNames::quoted(m_table)))},
        QStringLiteral("に接続できません"), Access::Read);
    if (!results[0].hasRows())
        raiseEngineError(results[0].error(), QStringLiteral("に接続できません"), Access::Read);
    m_role = results[0].string(0, 0);
    const Pg::Result& columns = results[1];
    if (!columns.ok()) {
        const Pg::Error error = columns.error();
        if (error.sqlState == QLatin1String("42P01"))
            throw AppError(Error{Error::Kind::Configuration,
                                 QStringLiteral("商品マスタのサーバーに表 %1 がありません（%2）")
                                     .arg(m_table, engineText(error)),
                                 error.message.trimmed(), where()});
        raiseEngineError(error, what, Access::Read);
    }
    QStringList names;
    for (int i = 0; i < columns.columnCount(); ++i)
        names.append(columns.columnName(i));
    for (const QString& field : {kCodeField, kNameField, kPrice10Field, kPrice9Field}) {
        if (!names.contains(field))
            throw AppError(
                Error{Error::Kind::Configuration,
                      QStringLiteral("商品マスタの表 %1 に列 %2 がありません").arg(m_table, field),
                      {},
                      where()});
    }
}

void PostgresGoodsMaster::requireOpen() const
{
    if (!isOpen())
        throw AppError(QStringLiteral("商品マスタ %1 が開かれていません").arg(shownName()));
}

void PostgresGoodsMaster::ready()
{
    requireOpen();
    if (const std::shared_ptr<Pg::RowReader> walk = m_walk.lock()) {
        walk->abandon();
        if (m_walkOwnsTransaction)
            rollbackQuietly();
    }
    m_walk.reset();
}

PostgresGoodsMaster::Failure PostgresGoodsMaster::classify(const Pg::Error& error) const
{
    const QString& state = error.sqlState;
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
        return Failure::Lock; // lock_not_available, deadlock_detected
    if (state == QLatin1String("42501"))
        return Failure::NoRight; // insufficient_privilege
    if (state == QLatin1String("25006"))
        return Failure::ReadOnly; // read_only_sql_transaction
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return Failure::Lost; // connection exception, operator intervention
    // libpq reports a connection that died under a statement without a state.
    return m_db.isLost() ? Failure::Lost : Failure::Other;
}

QString PostgresGoodsMaster::engineText(const Pg::Error& error) const
{
    // The server's own text, kept after our sentence for support. It never holds the
    // connection's password: libpq and the server name the connection by host, port, user and
    // database only, and our statements carry none.
    const QString text = error.message.trimmed();
    if (!error.sqlState.isEmpty())
        return Causes::ofSqlState(error.sqlState, text);
    return text.isEmpty() ? QString() : Causes::ofConnectFailure(text);
}

QString PostgresGoodsMaster::where() const
{
    const QString server = m_connect.shown();
    return QStringLiteral("接続: %1、表: %2")
        .arg(server.isEmpty() ? QStringLiteral("（libpq の既定の接続）") : server, m_table);
}

void PostgresGoodsMaster::raiseEngineError(const Pg::Error& error, const QString& what,
                                           Access access)
{
    QString reason = engineText(error);
    const Failure failure = classify(error);
    if (reason.isEmpty() && failure == Failure::Lost)
        reason = Causes::withOriginal(QStringLiteral("サーバーとの接続が切れました"),
                                      m_db.message().trimmed());
    // The log keeps the cause alone (94 bytes of an entry); the connection goes with the box
    // and standard error (Error::where).
    const auto failed = [this](Error::Kind kind, const QString& cause, const QString& detail) {
        return AppError(Error{kind, cause, detail, where()});
    };
    switch (failure) {
    case Failure::Lock:
        throw failed(
            Error::Kind::Engine,
            QStringLiteral("商品マスタ%1: 他のプログラムが使用中のためロックされています（%2）")
                .arg(what, reason),
            reason);
    case Failure::Lost:
        // The next open() connects anew.
        close();
        throw failed(Error::Kind::Unreachable,
                     QStringLiteral("商品マスタのサーバーとの接続が切れました: %1").arg(reason),
                     reason);
    case Failure::NoRight:
        if (access == Access::Write)
            throw failed(
                Error::Kind::Engine,
                QStringLiteral("商品マスタ: ロール %1 には列 %2, %3 の UPDATE 権限がありません"
                               "（%4）")
                    .arg(m_role, kPrice10Field, kPrice9Field, reason),
                reason);
        throw failed(
            Error::Kind::Engine,
            QStringLiteral("商品マスタ: ロール %1 には表 %2 の SELECT 権限がありません（%3）")
                .arg(m_role, m_table, reason),
            reason);
    case Failure::ReadOnly:
        throw failed(
            Error::Kind::Engine,
            QStringLiteral("商品マスタのサーバーは書き込みを受け付けていません（%1）").arg(reason),
            reason);
    case Failure::Other:
        break;
    }
    throw failed(Error::Kind::Engine, QStringLiteral("商品マスタ%1: %2").arg(what, reason), reason);
}

Pg::Statement PostgresGoodsMaster::lockTimeout() const
{
    // A row another session holds is waited for as long as a locked file on the embedded
    // engine, then the statement fails as locked. LOCAL: the setting ends with the
    // transaction, so the server session (which a pooler hands on to other clients) keeps its
    // own.
    return statement(QStringLiteral("SET LOCAL lock_timeout = %1").arg(m_lockTimeoutMs));
}

void PostgresGoodsMaster::rollbackQuietly()
{
    if (m_db.isOpen() && !m_db.isLost() && m_db.transactionStatus() != PQTRANS_IDLE)
        m_db.run(statement(QStringLiteral("ROLLBACK")));
}

std::vector<Pg::Result>
PostgresGoodsMaster::runInTransaction(const std::vector<Pg::Statement>& statements,
                                      const QString& what, Access access)
{
    ready();
    if (m_inGroup)
        return m_db.runTogether(statements);
    std::vector<Pg::Statement> all;
    all.reserve(statements.size() + 3);
    all.push_back(statement(QStringLiteral("BEGIN")));
    all.push_back(lockTimeout());
    all.insert(all.end(), statements.begin(), statements.end());
    all.push_back(statement(QStringLiteral("COMMIT")));
    std::vector<Pg::Result> results = m_db.runTogether(all);
    // A statement that failed leaves the transaction open (and failed) behind it.
    rollbackQuietly();
    for (const int own : {0, 1}) {
        if (!results[size_t(own)].ok())
            raiseEngineError(results[size_t(own)].error(), what, access);
    }
    std::vector<Pg::Result> answers;
    bool allDone = true;
    for (size_t i = 2; i < results.size() - 1; ++i) {
        allDone = allDone && results[i].ok();
        answers.push_back(std::move(results[i]));
    }
    if (allDone && !results.back().ok())
        raiseEngineError(results.back().error(), what, access);
    if (m_db.isLost())
        raiseEngineError({}, what, access);
    return answers;
}

Pg::Result PostgresGoodsMaster::runOne(const Pg::Statement& statement, const QString& what,
                                       Access access)
{
    std::vector<Pg::Result> results = runInTransaction({statement}, what, access);
    if (!results[0].ok())
        raiseEngineError(results[0].error(), what, access);
    return std::move(results[0]);
}

qint32 PostgresGoodsMaster::countCodes(const QString& first, const QString& last)
{
    const QString what = QStringLiteral("の件数を数えられません");
    const Pg::Result result =
        runOne(statement(QStringLiteral("SELECT COUNT(%1) AS \"CNT\" FROM %2 "
                                        "WHERE %1 >= $1%3 AND %1 <= $2%3")
                             .arg(kCode, SqlNames::quoted(m_table), kByteOrder),
                         {first.toUtf8(), last.toUtf8()}),
               what, Access::Read);
    if (!result.hasRows())
        raiseEngineError(result.error(), what, Access::Read);
    const qint64 count = result.value(0, 0).toLongLong();
    if (count > std::numeric_limits<qint32>::max())
        throw AppError(
            QStringLiteral("商品マスタ %1 の件数 %2 が多すぎます").arg(shownName()).arg(count));
    return static_cast<qint32>(count);
}

std::unique_ptr<GoodsWalk> PostgresGoodsMaster::walkFrom(const QString& firstCode)
{
    const QString what = QStringLiteral("を読めません");
    ready();
    // The walk's own transaction bounds its wait for locks (a table another session is
    // changing the layout of) and keeps one server session for its whole answer.
    const bool ownTransaction = !m_inGroup;
    if (ownTransaction) {
        std::vector<Pg::Result> begun =
            m_db.runTogether({statement(QStringLiteral("BEGIN READ ONLY")), lockTimeout()});
        for (const Pg::Result& result : begun) {
            if (!result.ok()) {
                const Pg::Error error = result.error();
                rollbackQuietly();
                raiseEngineError(error, what, Access::Read);
            }
        }
    }
    auto reader = std::make_shared<Pg::RowReader>(
        m_db,
        statement(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 "
                                 "WHERE %1 >= $1%6 ORDER BY %1%6")
                      .arg(kCode, kName, kPrice10, kPrice9, SqlNames::quoted(m_table), kByteOrder),
                  {firstCode.toUtf8()}));
    m_walk = reader;
    m_walkOwnsTransaction = ownTransaction;
    return std::make_unique<PostgresGoodsWalk>(
        std::move(reader), [this, what, ownTransaction](bool complete, const Pg::Error& error) {
            // A connection that died under the rows may end them without an error: the walk is
            // complete only while the connection is still there.
            if (!complete || m_db.isLost()) {
                if (ownTransaction)
                    rollbackQuietly();
                if (!error.message.isEmpty() || m_db.isLost())
                    raiseEngineError(error, what, Access::Read);
                return;
            }
            if (ownTransaction) {
                const Pg::Result committed = m_db.run(statement(QStringLiteral("COMMIT")));
                if (!committed.ok())
                    raiseEngineError(committed.error(), what, Access::Read);
            }
        });
}

std::optional<GoodsPrices> PostgresGoodsMaster::find(const GoodsKey& key)
{
    const QString code = key.shown();
    const QString what = QStringLiteral("で商品コード %1 を探せません").arg(code);
    // Equality under a deterministic collation is byte equality, and keeps to the primary key.
    const Pg::Result result =
        runOne(statement(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = $1")
                             .arg(kPrice10, kPrice9, SqlNames::quoted(m_table), kCode),
                         {key.bytes()}),
               what, Access::Read);
    if (!result.hasRows())
        return std::nullopt;
    return readPrices(result, 0, code);
}

StoreResult PostgresGoodsMaster::exchangePrices(const GoodsKey& key, const QString& newField,
                                                const QString& oldField, qint32 shownNew,
                                                qint32 shownOld)
{
    return store(key.shown(), newField, oldField, QByteArray::number(shownOld),
                 QByteArray::number(shownNew), shownNew, shownOld);
}

StoreResult PostgresGoodsMaster::restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                                               std::optional<qint32> backup9)
{
    const auto stored = [](std::optional<qint32> price) {
        return price ? QByteArray::number(*price) : QByteArray();
    };
    // The record holds the backup's prices exchanged: 金額１０ the backup's 金額９.
    return store(key.shown(), kPrice10Field, kPrice9Field, stored(backup10), stored(backup9),
                 backup9.value_or(0), backup10.value_or(0));
}

std::vector<StoreResult>
PostgresGoodsMaster::exchangeGroup(std::span<const ExchangeRequest> requests,
                                   const QString& newField, const QString& oldField)
{
    std::vector<SetStore> stores;
    stores.reserve(requests.size());
    for (const ExchangeRequest& request : requests)
        stores.push_back({request.key.shown(), QByteArray::number(request.shownOld),
                          QByteArray::number(request.shownNew), request.shownNew,
                          request.shownOld});
    return storeSet(stores, newField, oldField);
}

std::vector<StoreResult> PostgresGoodsMaster::restoreGroup(std::span<const RestoreRequest> requests)
{
    const auto stored = [](std::optional<qint32> price) {
        return price ? QByteArray::number(*price) : QByteArray();
    };
    std::vector<SetStore> stores;
    stores.reserve(requests.size());
    // As restorePrices(): the record holds the backup's prices exchanged.
    for (const RestoreRequest& request : requests)
        stores.push_back({request.key.shown(), stored(request.backup10), stored(request.backup9),
                          request.backup9.value_or(0), request.backup10.value_or(0)});
    return storeSet(stores, kPrice10Field, kPrice9Field);
}

std::vector<std::optional<GoodsPrices>>
PostgresGoodsMaster::findGroup(std::span<const GoodsKey> keys)
{
    std::vector<std::optional<GoodsPrices>> found(keys.size());
    if (keys.empty())
        return found;
    ArrayText codes(keys.size());
    for (const GoodsKey& key : keys)
        codes.addText(key.bytes());
    const QString what = QStringLiteral("で %1 件の商品を探せません").arg(keys.size());
    // The set's codes numbered in their order; each joins its record by the primary key.
    ready();
    std::vector<Pg::Result> results = runInTransaction(
        {statement(QStringLiteral("SELECT v.i, t.%1, t.%2 FROM unnest($1::text[]) "
                                  "WITH ORDINALITY AS v(code, i) JOIN %3 AS t ON t.%4 = v.code")
                       .arg(kPrice10, kPrice9, SqlNames::quoted(m_table), kCode),
                   {codes.text()})},
        what, Access::Read);
    noticeLostConnection(results);
    const Pg::Result& result = results[0];
    if (!result.ok())
        raiseEngineError(result.error(), what, Access::Read);
    for (int row = 0; row < result.rowCount(); ++row) {
        const qint64 at = result.value(row, 0).toLongLong() - 1;
        if (at >= 0 && at < qint64(keys.size()) && !found[size_t(at)])
            found[size_t(at)] = readPrices(result, 1, keys[size_t(at)].shown(), row);
    }
    return found;
}

void PostgresGoodsMaster::noticeLostConnection(const std::vector<Pg::Result>& results)
{
    // A failure without the server's SQLSTATE is the connection's: a large set sent to a server
    // that has gone finds the socket closed before libpq has read its end, and the connection
    // would still look alive. Reading what is there lets libpq see the end.
    for (const Pg::Result& result : results) {
        if (!result.ok() && result.error().sqlState.isEmpty() && m_db.handle() && !m_db.isLost()) {
            PQconsumeInput(m_db.handle());
            return;
        }
    }
}

std::vector<StoreResult> PostgresGoodsMaster::storeSet(const std::vector<SetStore>& stores,
                                                       const QString& newField,
                                                       const QString& oldField)
{
    if (!PriceValue::isPriceField(newField) || !PriceValue::isPriceField(oldField) ||
        newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
    requireOpen();
    std::vector<StoreResult> results(stores.size(), StoreResult::Failed);
    const auto oneByOne = [&] {
        for (size_t i = 0; i < stores.size(); ++i) {
            const SetStore& one = stores[i];
            results[i] = store(one.code, newField, oldField, one.storeNew, one.storeOld,
                               one.guardNew, one.guardOld);
        }
        return results;
    };
    // Outside a group every store is committed on its own.
    if (!m_inGroup || m_setWideRefused || stores.size() < 2)
        return oneByOne();
    // A code twice in the set could join either of its requests: such a set goes one by one.
    QSet<QString> codes;
    codes.reserve(qsizetype(stores.size()));
    ArrayText codeArray(stores.size());
    ArrayText storeNew(stores.size());
    ArrayText storeOld(stores.size());
    ArrayText guardNew(stores.size());
    ArrayText guardOld(stores.size());
    for (const SetStore& one : stores) {
        if (codes.contains(one.code))
            return oneByOne();
        codes.insert(one.code);
        codeArray.addText(one.code.toUtf8());
        storeNew.addNumber(one.storeNew);
        storeOld.addNumber(one.storeOld);
        guardNew.addNumber(QByteArray::number(one.guardNew));
        guardOld.addNumber(QByteArray::number(one.guardOld));
    }
    ready();
    const QString what = QStringLiteral("で %1 件の商品を更新できません").arg(stores.size());
    const QString newColumn = QStringLiteral("COALESCE(t.%1, 0)").arg(SqlNames::quoted(newField));
    const QString oldColumn = QStringLiteral("COALESCE(t.%1, 0)").arg(SqlNames::quoted(oldField));
    // The set as rows numbered in their order: each joins its record by the primary key, so it
    // changes one record at most, under the guard of the single store (the record holds what
    // the list showed, or holds it exchanged already, an empty field holding 0). What it
    // changed comes back as the rows' numbers. Whole numbers go into the price columns by the
    // server's assignment casts, as a single store's text does.
    const Pg::Statement update = statement(
        QStringLiteral("UPDATE %1 AS t SET %2 = v.store_new, %3 = v.store_old "
                       "FROM unnest($1::text[], $2::int8[], $3::int8[], $4::int8[], $5::int8[]) "
                       "WITH ORDINALITY AS v(code, store_new, store_old, guard_new, guard_old, i) "
                       "WHERE t.%4 = v.code AND ((%5 = v.guard_new AND %6 = v.guard_old) "
                       "OR (%5 = v.guard_old AND %6 = v.guard_new)) RETURNING v.i")
            .arg(SqlNames::quoted(m_table), SqlNames::quoted(newField), SqlNames::quoted(oldField),
                 kCode, newColumn, oldColumn),
        {codeArray.text(), storeNew.text(), storeOld.text(), guardNew.text(), guardOld.text()});
    // The savepoint keeps a failed statement from voiding the group: the three go together.
    std::vector<Pg::Result> all =
        m_db.runTogether({statement(QStringLiteral("SAVEPOINT trelvanik_set")), update,
                          statement(QStringLiteral("RELEASE SAVEPOINT trelvanik_set"))});
    noticeLostConnection(all);
    if (!all[0].ok())
        raiseEngineError(all[0].error(), what, Access::Write);
    if (!all[1].ok()) {
        const Pg::Error error = all[1].error();
        // A lock, a lost connection, a missing right or a server that takes no writes: no other
        // goods could be stored either; nor after a cancel (query_canceled), which our bound
        // sends when the goods master kept the call waiting too long.
        if (classify(error) != Failure::Other || error.sqlState == QLatin1String("57014"))
            raiseEngineError(error, what, Access::Write);
        const Pg::Result back =
            m_db.run(statement(QStringLiteral("ROLLBACK TO SAVEPOINT trelvanik_set")));
        if (!back.ok())
            raiseEngineError(back.error(), what, Access::Write);
        // A statement the server cannot plan (class 42: the code column is no text) would fail
        // again; a goods that a trigger or a constraint refuses fails alone, one by one.
        if (error.sqlState.startsWith(QLatin1String("42")))
            m_setWideRefused = true;
        return oneByOne();
    }
    if (!all[2].ok())
        raiseEngineError(all[2].error(), what, Access::Write);
    std::vector<quint8> changed(stores.size(), 0);
    for (int row = 0; row < all[1].rowCount(); ++row) {
        const qint64 at = all[1].value(row, 0).toLongLong() - 1;
        if (at >= 0 && at < qint64(stores.size()) && changed[size_t(at)] < 2)
            ++changed[size_t(at)];
    }
    // The goods it did not change: missing, or holding other prices.
    std::vector<GoodsKey> unchanged;
    std::vector<size_t> unchangedAt;
    for (size_t i = 0; i < stores.size(); ++i) {
        if (changed[i] == 1) {
            results[i] = StoreResult::Exchanged;
        } else {
            unchanged.emplace_back(stores[i].code);
            unchangedAt.push_back(i);
        }
    }
    if (!unchanged.empty()) {
        const std::vector<std::optional<GoodsPrices>> found = findGroup(unchanged);
        for (size_t i = 0; i < unchanged.size(); ++i)
            results[unchangedAt[i]] = found[i] ? StoreResult::Failed : StoreResult::NotFound;
    }
    return results;
}

StoreResult PostgresGoodsMaster::store(const QString& code, const QString& newField,
                                       const QString& oldField, const QByteArray& storeNew,
                                       const QByteArray& storeOld, qint32 guardNew, qint32 guardOld)
{
    if (!PriceValue::isPriceField(newField) || !PriceValue::isPriceField(oldField) ||
        newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
    requireOpen();
    const auto what = [&code] {
        return QStringLiteral("で商品コード %1 を更新できません").arg(code);
    };
    ready();
    const QString newColumn = QStringLiteral("COALESCE(%1, 0)").arg(SqlNames::quoted(newField));
    const QString oldColumn = QStringLiteral("COALESCE(%1, 0)").arg(SqlNames::quoted(oldField));
    // One statement: both prices change together, and only while the record still holds what
    // the list showed ($4, $5) or already holds it exchanged, an empty field holding 0. $1 is
    // stored into the new-rate field, $2 the other, NULL for an empty field. It is sent as
    // the protocol's unnamed statement with its values: nothing stays prepared on the server.
    const Pg::Statement update =
        statement(QStringLiteral("UPDATE %1 SET %2 = $1, %3 = $2 WHERE %4 = $3 "
                                 "AND ((%5 = $4 AND %6 = $5) OR (%5 = $5 AND %6 = $4))")
                      .arg(SqlNames::quoted(m_table), SqlNames::quoted(newField),
                           SqlNames::quoted(oldField), kCode, newColumn, oldColumn),
                  {storeNew, storeOld, code.toUtf8(), QByteArray::number(guardNew),
                   QByteArray::number(guardOld)});

    if (!m_inGroup) {
        std::vector<Pg::Result> results = runInTransaction({update}, what(), Access::Write);
        if (!results[0].ok()) {
            const Pg::Error error = results[0].error();
            if (classify(error) != Failure::Other)
                raiseEngineError(error, what(), Access::Write);
            return StoreResult::Failed;
        }
        return results[0].changedRows() == 1 ? StoreResult::Exchanged : whyUnchanged(code);
    }

    // Inside a group a failed statement would void the whole group on this engine; a
    // savepoint keeps the failure to this one store, as on the embedded engine. The three go
    // together: one round trip a goods. The statement is prepared once in the group's
    // transaction (with its first store) and run by name, parsed and planned once a group.
    std::vector<Pg::Statement> together;
    if (m_groupStatement != update.sql) {
        if (!m_groupStatement.isEmpty())
            together.push_back(groupStatementDeallocation());
        together.push_back(Pg::Statement{update.sql, {}, kGroupStatement});
        m_groupStatement = update.sql;
    }
    const size_t first = together.size();
    together.push_back(statement(QStringLiteral("SAVEPOINT trelvanik_store")));
    together.push_back(Pg::Statement{QByteArray(), update.values, kGroupStatement});
    together.push_back(statement(QStringLiteral("RELEASE SAVEPOINT trelvanik_store")));
    std::vector<Pg::Result> all = m_db.runTogether(together);
    for (size_t i = 0; i <= first; ++i) {
        if (!all[i].ok())
            raiseEngineError(all[i].error(), what(), Access::Write);
    }
    const std::vector<Pg::Result> results(std::make_move_iterator(all.begin() + first),
                                          std::make_move_iterator(all.end()));
    if (!results[1].ok()) {
        const Pg::Error error = results[1].error();
        // Refused for this record alone (a trigger, a constraint): the store fails alone.
        if (classify(error) != Failure::Other)
            raiseEngineError(error, what(), Access::Write);
        const Pg::Result back =
            m_db.run(statement(QStringLiteral("ROLLBACK TO SAVEPOINT trelvanik_store")));
        if (!back.ok())
            raiseEngineError(back.error(), what(), Access::Write);
        return StoreResult::Failed;
    }
    if (!results[2].ok())
        raiseEngineError(results[2].error(), what(), Access::Write);
    return results[1].changedRows() == 1 ? StoreResult::Exchanged : whyUnchanged(code);
}

StoreResult PostgresGoodsMaster::whyUnchanged(const QString& code)
{
    return find(code).has_value() ? StoreResult::Failed : StoreResult::NotFound;
}

void PostgresGoodsMaster::beginGroup()
{
    const QString what = QStringLiteral("の更新を始められません");
    ready();
    m_groupStatement.clear();
    // The group's savepoint lets its prepared statement be given back after a failure too.
    for (const Pg::Result& result :
         m_db.runTogether({statement(QStringLiteral("BEGIN")), lockTimeout(),
                           statement(QStringLiteral("SAVEPOINT trelvanik_group"))})) {
        if (!result.ok()) {
            const Pg::Error error = result.error();
            rollbackQuietly();
            raiseEngineError(error, what, Access::Write);
        }
    }
    m_inGroup = true;
}

void PostgresGoodsMaster::deallocateGroupStatement()
{
    if (m_groupStatement.isEmpty())
        return;
    m_groupStatement.clear();
    if (!m_db.isOpen())
        return; // gone with the session
    // A failed transaction takes no DEALLOCATE until it is back at the group's savepoint.
    if (m_db.transactionStatus() == PQTRANS_INERROR)
        m_db.run(statement(QStringLiteral("ROLLBACK TO SAVEPOINT trelvanik_group")));
    m_db.run(groupStatementDeallocation());
}

void PostgresGoodsMaster::commitGroup()
{
    const QString what = QStringLiteral("の更新を確定できません");
    ready();
    m_inGroup = false;
    // A transaction that already failed would end in a silent ROLLBACK on COMMIT.
    if (m_db.transactionStatus() == PQTRANS_INERROR) {
        rollbackGroup();
        throw AppError(
            Error{Error::Kind::Engine,
                  QStringLiteral("商品マスタ%1: 途中で失敗した更新は取り消しました").arg(what),
                  {},
                  where()});
    }
    // The prepared statement is given back inside the transaction, then the group commits:
    // one round trip.
    std::vector<Pg::Statement> ending;
    if (!m_groupStatement.isEmpty())
        ending.push_back(groupStatementDeallocation());
    m_groupStatement.clear();
    ending.push_back(statement(QStringLiteral("COMMIT")));
    for (const Pg::Result& result : m_db.runTogether(ending)) {
        if (!result.ok()) {
            const Pg::Error error = result.error();
            rollbackQuietly();
            raiseEngineError(error, what, Access::Write);
        }
    }
}

void PostgresGoodsMaster::rollbackGroup()
{
    m_inGroup = false;
    if (isOpen())
        ready();
    deallocateGroupStatement();
    rollbackQuietly(); // a connection already gone has nothing to drop
}

void PostgresGoodsMaster::checkWritable()
{
    // Matches no row, so it changes and locks nothing; the server still checks the UPDATE
    // right on both columns and refuses it when it takes no writes.
    runOne(statement(QStringLiteral("UPDATE %1 SET %2 = %2, %3 = %3 WHERE 1 = 0")
                         .arg(SqlNames::quoted(m_table), kPrice10, kPrice9)),
           QStringLiteral("に書き込めません"), Access::Write);
}

bool PostgresGoodsMaster::writeSnapshot(const QString& backupFolder)
{
    PostgresGoodsMaster reader(m_connectText, m_table, m_lockTimeoutMs);
    // The copy's own connection is what a cancel of this call must reach.
    struct Reach
    {
        PostgresGoodsMaster& goods;
        Reach(PostgresGoodsMaster& master, PostgresGoodsMaster* copying) : goods(master)
        {
            const std::lock_guard lock(goods.m_snapshotMutex);
            goods.m_snapshotReader = copying;
        }
        ~Reach()
        {
            const std::lock_guard lock(goods.m_snapshotMutex);
            goods.m_snapshotReader = nullptr;
        }
    } reach(*this, &reader);
    reader.open();
    reader.exportTo(backupFolder + QLatin1Char('/') + kSnapshotFileName);
    return true;
}

void PostgresGoodsMaster::exportTo(const QString& path)
{
    const QString what = QStringLiteral("の写しを取れません");
    // One moment of the table, however long the copy takes and whoever writes meanwhile; dates
    // and times in the one text form the copy keeps.
    for (const Pg::Result& result : m_db.runTogether(
             {statement(
                  QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY")),
              lockTimeout(), statement(QStringLiteral("SET LOCAL DateStyle = 'ISO, YMD'"))})) {
        if (!result.ok()) {
            const Pg::Error error = result.error();
            rollbackQuietly();
            raiseEngineError(error, what, Access::Read);
        }
    }
    // One row at a time (single-row mode): the table is never in memory, and the values go to
    // the file as the server sends them. In the order the server stores them: asking for code
    // order would make the server visit a large table through its index, page by page at
    // random, before the copy could go faster than that (1.7 s against 0.5 s for a million
    // goods). Whoever reads the file can order it.
    Pg::RowReader rows(
        m_db, statement(QStringLiteral("SELECT * FROM %1").arg(SqlNames::quoted(m_table))));
    std::optional<SnapshotFile> file;
    std::vector<Oid> types;
    for (;;) {
        const Pg::Result result = rows.next();
        if (!result.ok())
            break;
        if (!file) {
            // Every answer, the last (rowless) one too, describes the columns.
            QList<SnapshotFile::Column> columns;
            for (int i = 0; i < result.columnCount(); ++i) {
                types.push_back(result.columnType(i));
                columns.append({result.columnName(i), declaredTypeFor(types.back())});
            }
            file.emplace(path, kDefaultTable, columns);
        }
        for (int row = 0; row < result.rowCount(); ++row) {
            for (int column = 0; column < int(types.size()); ++column)
                storeValue(*file, column, result, row, types[column]);
            file->storeRow();
        }
        if (rows.isDone())
            break;
    }
    // libpq ends the answer of a connection that died under it with an error, or with nothing.
    if (!rows.error().message.isEmpty() || !file || m_db.isLost()) {
        rollbackQuietly();
        raiseEngineError(rows.error(), what, Access::Read);
    }
    const Pg::Result committed = m_db.run(statement(QStringLiteral("COMMIT")));
    if (!committed.ok())
        raiseEngineError(committed.error(), what, Access::Read);
    file->finish();
}
