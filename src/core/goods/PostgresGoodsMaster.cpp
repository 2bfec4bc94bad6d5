// The goods master as a table on a PostgreSQL server: plain statements, every value bound by
// the driver, the code order fixed to byte order (COLLATE "C") as on the embedded engine.
#include "PostgresGoodsMaster.h"

#include "SnapshotFile.h"
#include "goods/PriceValue.h"
#include "goods/SqlNames.h"
#include "platform/AppError.h"

#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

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
// The OID PostgreSQL gives its type numeric.
constexpr int kNumericOid = 1700;

// libpq's connection under a Qt connection, or null.
PGconn* connectionOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

// One result of libpq, cleared with its owner.
class PgResult
{
public:
    explicit PgResult(PGresult* result = nullptr) : m_result(result) {}
    PgResult(PgResult&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    PgResult& operator=(PgResult&& other) noexcept
    {
        std::swap(m_result, other.m_result);
        return *this;
    }
    ~PgResult() { PQclear(m_result); }

    bool isNull() const { return m_result == nullptr; }
    ExecStatusType status() const { return PQresultStatus(m_result); }
    // Rows an UPDATE changed.
    int changedRows() const { return QByteArray(PQcmdTuples(m_result)).toInt(); }
    // The failure as Qt's driver reports one: the server's message and its SQLSTATE; the
    // connection's message when there is no result at all.
    QSqlError error(PGconn* connection) const
    {
        const char* message = m_result ? PQresultErrorMessage(m_result) : nullptr;
        if (!message || !*message)
            message = PQerrorMessage(connection);
        const char* state = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
        return QSqlError(QString(), QString::fromUtf8(message).trimmed(), QSqlError::StatementError,
                         QString::fromLatin1(state ? state : ""));
    }

    const PGresult* get() const { return m_result; }

private:
    PGresult* m_result;
};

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
void storeValue(SnapshotFile& file, int column, const PGresult* result, int row, Oid type)
{
    if (PQgetisnull(result, row, column)) {
        file.setNull(column);
        return;
    }
    const QByteArrayView text(PQgetvalue(result, row, column), PQgetlength(result, row, column));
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
        size_t length = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(text.data()), &length);
        if (!bytes)
            throw AppError(QStringLiteral("バイト列の値を読めません"));
        const auto freeBytes = qScopeGuard([bytes] { PQfreemem(bytes); });
        file.setBlob(column,
                     QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(length)));
        break;
    }
    default:
        // numeric, text, dates and times and the rest: the server's own text.
        file.setText(column, text);
    }
}

// A numeric column comes over as text ("1050.00").
GoodsPrices readPrices(const QSqlQuery& query, int first, const QString& code)
{
    constexpr auto kText = PriceValue::Text::DecimalWithZeroFraction;
    return GoodsPrices{
        PriceValue::read(query.value(first), code, GoodsMaster::kPrice10Field, kText),
        PriceValue::read(query.value(first + 1), code, GoodsMaster::kPrice9Field, kText)};
}

class PostgresGoodsWalk : public GoodsWalk
{
public:
    // `raise` turns an error into AppError; it is also called with no error when the rows
    // stop and the goods master must tell whether they all came.
    PostgresGoodsWalk(QSqlQuery&& query, std::function<void(const QSqlError&)> raise)
        : m_query(std::move(query)), m_raise(std::move(raise))
    {
        next();
    }

    bool atEnd() const override { return m_atEnd; }
    const GoodsRecord& current() const override { return m_current; }

    void next() override
    {
        if (m_atEnd)
            return;
        if (!m_query.next()) {
            const QSqlError error = m_query.lastError();
            m_atEnd = true;
            m_query.finish();
            m_raise(error);
            return;
        }
        m_current.code = m_query.value(0).toString();
        const QVariant name = m_query.value(1);
        m_current.name = name.isNull() ? QString() : name.toString();
        const GoodsPrices prices = readPrices(m_query, 2, m_current.code);
        m_current.price10 = prices.price10;
        m_current.price9 = prices.price9;
    }

private:
    QSqlQuery m_query;
    std::function<void(const QSqlError&)> m_raise;
    GoodsRecord m_current{};
    bool m_atEnd = false;
};

} // namespace

PostgresGoodsMaster::PostgresGoodsMaster(const QString& connect, const QString& table,
                                         int lockTimeoutMs)
    : m_connectText(connect), m_connect(PgConnectString::parse(connect)),
      m_table(table.isEmpty() ? kDefaultTable : table), m_lockTimeoutMs(lockTimeoutMs),
      m_connectionName(SqlNames::uniqueConnectionName(QStringLiteral("goodsmst-pg")))
{
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
}

PostgresGoodsMaster::~PostgresGoodsMaster()
{
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString PostgresGoodsMaster::shownName() const
{
    const QString server = m_connect.shown();
    return QStringLiteral("%1 の表 %2")
        .arg(server.isEmpty() ? QStringLiteral("（libpq の既定の接続）") : server, m_table);
}

QSqlDatabase PostgresGoodsMaster::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool PostgresGoodsMaster::isOpen() const
{
    return database().isOpen();
}

void PostgresGoodsMaster::close()
{
    m_preparedExchanges.clear(); // prepared statements go with the connection
    m_inGroup = false;
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

void PostgresGoodsMaster::open()
{
    if (isOpen())
        return;
    QSqlDatabase db = database();
    if (!db.isValid())
        throw AppError(QStringLiteral("商品マスタ %1 を開けません: PostgreSQL ドライバ (QPSQL) "
                                      "がありません（Debian パッケージ libqt6sql6-psql）")
                           .arg(shownName()));
    // The whole string goes as driver options: Qt's driver passes them to libpq as they are,
    // and takes no password of its own.
    db.setConnectOptions(m_connect.driverOptions());
    if (!db.open()) {
        const QString reason = engineText(db.lastError());
        db.close();
        throw AppError(QStringLiteral("商品マスタのサーバーに接続できません（%1）: %2")
                           .arg(m_connect.shown(), reason));
    }
    try {
        QSqlQuery role(db);
        if (!role.exec(QStringLiteral("SELECT current_user")) || !role.next())
            raiseEngineError(role.lastError(), QStringLiteral("に接続できません"), Access::Read);
        m_role = role.value(0).toString();
        // A row another session holds is waited for as long as a locked file on the embedded
        // engine, then the statement fails as locked.
        execute(QStringLiteral("SET lock_timeout = %1").arg(m_lockTimeoutMs),
                QStringLiteral("に接続できません"), Access::Read);
        checkLayout();
    } catch (...) {
        close();
        throw;
    }
}

void PostgresGoodsMaster::checkLayout()
{
    // A query for no row: the columns, without reading the table.
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(SqlNames::quoted(m_table)))) {
        const QSqlError error = query.lastError();
        if (error.nativeErrorCode() == QLatin1String("42P01"))
            throw AppError(QStringLiteral("商品マスタのサーバー（%1）に表 %2 がありません")
                               .arg(m_connect.shown(), m_table));
        raiseEngineError(error, QStringLiteral("を読めません"), Access::Read);
    }
    const QSqlRecord columns = query.record();
    for (const QString& field : {kCodeField, kNameField, kPrice10Field, kPrice9Field}) {
        if (!columns.contains(field))
            throw AppError(
                QStringLiteral("商品マスタ %1 に列 %2 がありません").arg(shownName(), field));
    }
}

void PostgresGoodsMaster::requireOpen() const
{
    if (!isOpen())
        throw AppError(QStringLiteral("商品マスタ %1 が開かれていません").arg(shownName()));
}

PostgresGoodsMaster::Failure PostgresGoodsMaster::classify(const QSqlError& error) const
{
    const QString state = error.nativeErrorCode();
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
        return Failure::Lock; // lock_not_available, deadlock_detected
    if (state == QLatin1String("42501"))
        return Failure::NoRight; // insufficient_privilege
    if (state == QLatin1String("25006"))
        return Failure::ReadOnly; // read_only_sql_transaction
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return Failure::Lost; // connection exception, operator intervention
    // libpq reports a connection that died under a statement without a state.
    return connectionLost() ? Failure::Lost : Failure::Other;
}

QString PostgresGoodsMaster::engineText(const QSqlError& error) const
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return m_connect.withoutSecrets(text);
}

void PostgresGoodsMaster::raiseEngineError(const QSqlError& error, const QString& what,
                                           Access access)
{
    QString reason = engineText(error);
    const Failure failure = classify(error);
    if (reason.isEmpty() && failure == Failure::Lost) {
        if (PGconn* connection = connectionOf(database()))
            reason =
                m_connect.withoutSecrets(QString::fromUtf8(PQerrorMessage(connection)).trimmed());
    }
    // The cause comes first and the server last, so that the cause survives where the message
    // is cut (the log keeps the first 94 bytes of an entry).
    switch (failure) {
    case Failure::Lock:
        throw AppError(QStringLiteral("商品マスタは他のプログラムが使用中のためロックされて"
                                      "います（%1）: %2")
                           .arg(reason, shownName()));
    case Failure::Lost:
        // The next open() connects anew.
        close();
        throw AppError(QStringLiteral("商品マスタのサーバーとの接続が切れました（%1）: %2")
                           .arg(reason, shownName()));
    case Failure::NoRight:
        if (access == Access::Write)
            throw AppError(QStringLiteral("商品マスタ: ロール %1 には列 %2, %3 の UPDATE "
                                          "権限がありません（%4）: %5")
                               .arg(m_role, kPrice10Field, kPrice9Field, reason, shownName()));
        throw AppError(QStringLiteral("商品マスタ: ロール %1 には表 %2 の SELECT 権限があり"
                                      "ません（%3）: %4")
                           .arg(m_role, m_table, reason, shownName()));
    case Failure::ReadOnly:
        throw AppError(QStringLiteral("商品マスタのサーバーは書き込みを受け付けていません"
                                      "（%1）: %2")
                           .arg(reason, shownName()));
    case Failure::Other:
        break;
    }
    throw AppError(QStringLiteral("商品マスタ%1（%2）: %3").arg(what, reason, shownName()));
}

QSqlQuery PostgresGoodsMaster::prepared(const QString& sql, const QString& what, Access access)
{
    requireOpen();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        raiseEngineError(query.lastError(), what, access);
    return query;
}

void PostgresGoodsMaster::execute(const QString& sql, const QString& what, Access access)
{
    requireOpen();
    QSqlQuery query(database());
    if (!query.exec(sql))
        raiseEngineError(query.lastError(), what, access);
}

qint32 PostgresGoodsMaster::countCodes(const QString& first, const QString& last)
{
    const QString what = QStringLiteral("の件数を数えられません");
    QSqlQuery query = prepared(QStringLiteral("SELECT COUNT(%1) AS \"CNT\" FROM %2 "
                                              "WHERE %1 >= ?%3 AND %1 <= ?%3")
                                   .arg(kCode, SqlNames::quoted(m_table), kByteOrder),
                               what, Access::Read);
    query.addBindValue(first);
    query.addBindValue(last);
    if (!query.exec() || !query.next())
        raiseEngineError(query.lastError(), what, Access::Read);
    const qint64 count = query.value(0).toLongLong();
    query.finish();
    if (count > std::numeric_limits<qint32>::max())
        throw AppError(
            QStringLiteral("商品マスタ %1 の件数 %2 が多すぎます").arg(shownName()).arg(count));
    return static_cast<qint32>(count);
}

std::unique_ptr<GoodsWalk> PostgresGoodsMaster::walkFrom(const QString& firstCode)
{
    const QString what = QStringLiteral("を読めません");
    // A forward-only query runs in libpq's single-row mode: rows arrive one at a time.
    QSqlQuery query =
        prepared(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 "
                                "WHERE %1 >= ?%6 ORDER BY %1%6")
                     .arg(kCode, kName, kPrice10, kPrice9, SqlNames::quoted(m_table), kByteOrder),
                 what, Access::Read);
    query.addBindValue(firstCode);
    if (!query.exec())
        raiseEngineError(query.lastError(), what, Access::Read);
    return std::make_unique<PostgresGoodsWalk>(std::move(query), [this, what](const QSqlError& e) {
        // Qt's driver ends a row-by-row query without an error when the connection dies under
        // it: the walk is complete only while the connection is still there.
        if (e.type() != QSqlError::NoError || connectionLost())
            raiseEngineError(e, what, Access::Read);
    });
}

std::optional<GoodsPrices> PostgresGoodsMaster::find(const QString& code)
{
    const QString what = QStringLiteral("で商品コード %1 を探せません").arg(code);
    // Equality under a deterministic collation is byte equality, and keeps to the primary key.
    QSqlQuery query = prepared(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?")
                                   .arg(kPrice10, kPrice9, SqlNames::quoted(m_table), kCode),
                               what, Access::Read);
    query.addBindValue(code);
    if (!query.exec())
        raiseEngineError(query.lastError(), what, Access::Read);
    if (!query.next()) {
        if (query.lastError().type() != QSqlError::NoError)
            raiseEngineError(query.lastError(), what, Access::Read);
        return std::nullopt;
    }
    const GoodsPrices prices = readPrices(query, 0, code);
    query.finish();
    return prices;
}

StoreResult PostgresGoodsMaster::exchangePrices(const QString& code, const QString& newField,
                                                const QString& oldField, qint32 shownNew,
                                                qint32 shownOld)
{
    if (!PriceValue::isPriceField(newField) || !PriceValue::isPriceField(oldField) ||
        newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
    requireOpen();
    const auto what = [&code] {
        return QStringLiteral("で商品コード %1 を更新できません").arg(code);
    };
    PGconn* const connection = connectionOf(database());
    if (!connection)
        raiseEngineError(QSqlError(), what(), Access::Write);
    // The statement goes through libpq itself, prepared once per connection and field order:
    // a store inside a group is then one round trip to the server (savepoint, store and
    // release sent together), where Qt's driver needs one for each.
    const QByteArray statementName = newField == kPrice10Field
                                         ? QByteArrayLiteral("trelvanik_exchange_10")
                                         : QByteArrayLiteral("trelvanik_exchange_9");
    if (!m_preparedExchanges.contains(statementName)) {
        const QString newColumn = QStringLiteral("COALESCE(%1, 0)").arg(SqlNames::quoted(newField));
        const QString oldColumn = QStringLiteral("COALESCE(%1, 0)").arg(SqlNames::quoted(oldField));
        // One statement: both prices change together, and only while the record still holds
        // what the list showed (or already holds it exchanged), an empty field holding 0.
        // $1 is stored into the new-rate field (the price shown as the old one), $2 the other.
        const QByteArray sql =
            QStringLiteral("UPDATE %1 SET %2 = $1, %3 = $2 WHERE %4 = $3 "
                           "AND ((%5 = $2 AND %6 = $1) OR (%5 = $1 AND %6 = $2))")
                .arg(SqlNames::quoted(m_table), SqlNames::quoted(newField),
                     SqlNames::quoted(oldField), kCode, newColumn, oldColumn)
                .toUtf8();
        const PgResult prepared(
            PQprepare(connection, statementName.constData(), sql.constData(), 3, nullptr));
        if (prepared.status() != PGRES_COMMAND_OK)
            raiseEngineError(prepared.error(connection), what(), Access::Write);
        m_preparedExchanges.insert(statementName);
    }
    const QByteArray newValue = QByteArray::number(shownOld);
    const QByteArray oldValue = QByteArray::number(shownNew);
    const QByteArray codeValue = code.toUtf8();
    const char* const values[] = {newValue.constData(), oldValue.constData(),
                                  codeValue.constData()};

    if (!m_inGroup) {
        const PgResult result(
            PQexecPrepared(connection, statementName.constData(), 3, values, nullptr, nullptr, 0));
        if (result.status() != PGRES_COMMAND_OK) {
            const QSqlError error = result.error(connection);
            if (classify(error) != Failure::Other)
                raiseEngineError(error, what(), Access::Write);
            return StoreResult::Failed;
        }
        return result.changedRows() == 1 ? StoreResult::Exchanged : whyUnchanged(code);
    }

    // Inside a group a failed statement would void the whole group on this engine; a
    // savepoint keeps the failure to this one store, as on the embedded engine.
    const bool sent = PQenterPipelineMode(connection) == 1 &&
                      PQsendQueryParams(connection, "SAVEPOINT trelvanik_store", 0, nullptr,
                                        nullptr, nullptr, nullptr, 0) == 1 &&
                      PQsendQueryPrepared(connection, statementName.constData(), 3, values, nullptr,
                                          nullptr, 0) == 1 &&
                      PQsendQueryParams(connection, "RELEASE SAVEPOINT trelvanik_store", 0, nullptr,
                                        nullptr, nullptr, nullptr, 0) == 1 &&
                      PQpipelineSync(connection) == 1;
    // The answers: each statement's result and a null after it, then the sync's result (the
    // statements after a failed one answer "aborted").
    PgResult results[3];
    for (int statement = 0; sent && statement <= 3;) {
        PgResult result(PQgetResult(connection));
        if (result.isNull()) {
            if (PQstatus(connection) == CONNECTION_BAD)
                break;
            ++statement;
        } else if (result.status() == PGRES_PIPELINE_SYNC) {
            break;
        } else if (statement < 3 && results[statement].isNull()) {
            results[statement] = std::move(result);
        }
    }
    PQexitPipelineMode(connection);

    const auto failed = [](const PgResult& result) {
        return result.isNull() || result.status() == PGRES_FATAL_ERROR;
    };
    if (failed(results[0]))
        raiseEngineError(results[0].error(connection), what(), Access::Write);
    if (failed(results[1])) {
        const QSqlError error = results[1].error(connection);
        // Refused for this record alone (a trigger, a constraint): the store fails alone.
        if (classify(error) != Failure::Other)
            raiseEngineError(error, what(), Access::Write);
        execute(QStringLiteral("ROLLBACK TO SAVEPOINT trelvanik_store"), what(), Access::Write);
        return StoreResult::Failed;
    }
    if (failed(results[2]))
        raiseEngineError(results[2].error(connection), what(), Access::Write);
    return results[1].changedRows() == 1 ? StoreResult::Exchanged : whyUnchanged(code);
}

StoreResult PostgresGoodsMaster::whyUnchanged(const QString& code)
{
    return find(code).has_value() ? StoreResult::Failed : StoreResult::NotFound;
}

void PostgresGoodsMaster::beginGroup()
{
    execute(QStringLiteral("BEGIN"), QStringLiteral("の更新を始められません"), Access::Write);
    m_inGroup = true;
}

void PostgresGoodsMaster::commitGroup()
{
    const QString what = QStringLiteral("の更新を確定できません");
    requireOpen();
    m_inGroup = false;
    // A transaction that already failed would end in a silent ROLLBACK on COMMIT.
    if (transactionStatus() == PQTRANS_INERROR) {
        rollbackGroup();
        throw AppError(QStringLiteral("商品マスタ %1 %2: 途中で失敗した更新は取り消しました")
                           .arg(shownName(), what));
    }
    execute(QStringLiteral("COMMIT"), what, Access::Write);
}

void PostgresGoodsMaster::rollbackGroup()
{
    m_inGroup = false;
    if (!isOpen() || transactionStatus() == PQTRANS_IDLE)
        return;
    QSqlQuery query(database());
    query.exec(QStringLiteral("ROLLBACK")); // a connection already gone has nothing to drop
}

int PostgresGoodsMaster::transactionStatus() const
{
    PGconn* connection = connectionOf(database());
    return connection ? PQtransactionStatus(connection) : PQTRANS_UNKNOWN;
}

bool PostgresGoodsMaster::connectionLost() const
{
    // Qt's driver counts a connection libpq has lost as closed, yet keeps it until close().
    PGconn* connection = connectionOf(database());
    return connection && PQstatus(connection) == CONNECTION_BAD;
}

void PostgresGoodsMaster::checkWritable()
{
    // Matches no row, so it changes and locks nothing; the server still checks the UPDATE
    // right on both columns and refuses it when it takes no writes.
    execute(QStringLiteral("UPDATE %1 SET %2 = %2, %3 = %3 WHERE 1 = 0")
                .arg(SqlNames::quoted(m_table), kPrice10, kPrice9),
            QStringLiteral("に書き込めません"), Access::Write);
}

bool PostgresGoodsMaster::writeSnapshot(const QString& backupFolder)
{
    PostgresGoodsMaster reader(m_connectText, m_table, m_lockTimeoutMs);
    reader.open();
    reader.exportTo(backupFolder + QLatin1Char('/') + kSnapshotFileName);
    return true;
}

void PostgresGoodsMaster::exportTo(const QString& path)
{
    const QString what = QStringLiteral("の写しを取れません");
    // One moment of the table, however long the copy takes and whoever writes meanwhile.
    execute(QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"), what,
            Access::Read);
    // Read through libpq itself, one row at a time (single-row mode): the table is never in
    // memory, and the values go to the file as the server sends them, without a QVariant
    // each (a million goods' worth of those cost more than the server's whole reading).
    PGconn* const connection = connectionOf(database());
    const QByteArray sql = QStringLiteral("SELECT * FROM %1 ORDER BY %2%3")
                               .arg(SqlNames::quoted(m_table), kCode, kByteOrder)
                               .toUtf8();
    if (!connection ||
        PQsendQueryParams(connection, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) !=
            1 ||
        PQsetSingleRowMode(connection) != 1)
        raiseEngineError(PgResult().error(connection), what, Access::Read);

    std::optional<SnapshotFile> file;
    std::vector<Oid> types;
    QSqlError failure;
    for (;;) {
        PgResult result(PQgetResult(connection));
        if (result.isNull())
            break;
        const ExecStatusType status = result.status();
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            if (failure.type() == QSqlError::NoError)
                failure = result.error(connection);
            continue; // the rest of the answer is read, so the connection stays usable
        }
        if (failure.type() != QSqlError::NoError)
            continue;
        if (!file) {
            // Every answer, the last (rowless) one too, describes the columns.
            QList<SnapshotFile::Column> columns;
            for (int i = 0; i < PQnfields(result.get()); ++i) {
                types.push_back(PQftype(result.get(), i));
                columns.append(
                    {QString::fromUtf8(PQfname(result.get(), i)), declaredTypeFor(types.back())});
            }
            file.emplace(path, kDefaultTable, columns);
        }
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            for (int column = 0; column < int(types.size()); ++column)
                storeValue(*file, column, result.get(), row, types[column]);
            file->storeRow();
        }
    }
    // libpq ends the answer of a connection that died under it with an error, or with nothing.
    if (failure.type() != QSqlError::NoError || !file || connectionLost())
        raiseEngineError(failure, what, Access::Read);
    execute(QStringLiteral("COMMIT"), what, Access::Read);
    file->finish();
}
