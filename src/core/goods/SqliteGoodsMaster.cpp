// The goods master as the SQLite file GOODSMST.DB: opened read-write, never created, and
// every statement bound by parameters.
#include "SqliteGoodsMaster.h"

#include "goods/PriceValue.h"
#include "goods/SqlNames.h"
#include "platform/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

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

// The driver hands each value over in its storage class (integer as qlonglong, real as double,
// text as QString, NULL as a null value).
GoodsPrices readPrices(const QSqlQuery& query, int first, const QString& code)
{
    using PriceValue::Text;
    return GoodsPrices{
        PriceValue::read(query.value(first), code, GoodsMaster::kPrice10Field, Text::Decimal),
        PriceValue::read(query.value(first + 1), code, GoodsMaster::kPrice9Field, Text::Decimal)};
}

// A code read as its stored bytes: the text they spell, and the bytes themselves when they are
// not valid UTF-8 (decoding replaced some of them, so the text would address another record).
void decodeCode(QByteArrayView bytes, GoodsRecord& goods)
{
    goods.codeBytes.clear();
    // Codes are digits as a rule: no UTF-8 decoding needed, and nothing to keep.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        goods.code = QString::fromLatin1(bytes);
        return;
    }
    goods.code = QString::fromUtf8(bytes);
    if (goods.code.contains(QChar::ReplacementCharacter) && goods.code.toUtf8() != bytes)
        goods.codeBytes = bytes.toByteArray();
}

void decodeCode(const QVariant& stored, GoodsRecord& goods)
{
    if (stored.isNull()) {
        goods.code.clear();
        goods.codeBytes.clear();
        return;
    }
    decodeCode(QByteArrayView(stored.toByteArray()), goods);
}

class SqliteGoodsWalk : public GoodsWalk
{
public:
    // `handOutUnreadable`: a record whose prices cannot be read becomes the current record,
    // marked, instead of raising.
    SqliteGoodsWalk(QSqlQuery&& query, std::function<void(const QSqlError&)> raise,
                    bool handOutUnreadable)
        : m_query(std::move(query)), m_raise(std::move(raise)),
          m_handOutUnreadable(handOutUnreadable)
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
            m_query.finish(); // lets other programs write again
            if (error.type() != QSqlError::NoError)
                m_raise(error);
            return;
        }
        // Read in full before it becomes the current record: a record that cannot be read
        // leaves the last one read in place.
        GoodsRecord next;
        decodeCode(m_query.value(0), next);
        const QVariant name = m_query.value(1);
        next.name = name.isNull() ? QString() : name.toString();
        try {
            const GoodsPrices prices = readPrices(m_query, 2, next.code);
            next.price10 = prices.price10;
            next.price9 = prices.price9;
        } catch (const AppError& error) {
            if (!m_handOutUnreadable)
                throw;
            next.price10 = next.price9 = 0;
            next.unreadable = error.message();
        }
        m_current = std::move(next);
    }

private:
    QSqlQuery m_query;
    std::function<void(const QSqlError&)> m_raise;
    GoodsRecord m_current{QString(), QString(), 0, 0, QByteArray(), QString()};
    bool m_atEnd = false;
    bool m_handOutUnreadable;
};

// The engine's handle under a Qt connection, or null.
sqlite3* connectionOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The connection's last error as the Qt driver reports it: the engine's message and its
// extended result code.
QSqlError lastEngineError(sqlite3* db)
{
    return QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                     QString::number(sqlite3_extended_errcode(db)));
}

QByteArrayView bytesOf(sqlite3_stmt* statement, int column)
{
    return QByteArrayView(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
}

QByteArrayView textOf(sqlite3_stmt* statement, int column)
{
    return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                          sqlite3_column_bytes(statement, column));
}

// A column as the Qt driver hands it over: integer as qlonglong, real as double, text as
// QString, a blob as QByteArray, NULL as a null value.
QVariant variantOf(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QVariant(bytesOf(statement, column).toByteArray());
    default:
        return QVariant(QString::fromUtf8(textOf(statement, column)));
    }
}

qint32 priceOf(sqlite3_stmt* statement, int column, const QString& code, const QString& field)
{
    // The common storage classes without a QVariant each.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return PriceValue::read(qint64(sqlite3_column_int64(statement, column)), code, field);
    case SQLITE_FLOAT:
        return PriceValue::read(sqlite3_column_double(statement, column), code, field);
    default:
        return PriceValue::read(variantOf(statement, column), code, field,
                                PriceValue::Text::Decimal);
    }
}

} // namespace

// A statement prepared on the connection Qt holds; finalized by its walk or, at the latest, when
// the goods master closes the connection.
struct SqliteRawStatement
{
    sqlite3_stmt* statement = nullptr;

    SqliteRawStatement() = default;
    SqliteRawStatement(const SqliteRawStatement&) = delete;
    SqliteRawStatement& operator=(const SqliteRawStatement&) = delete;
    ~SqliteRawStatement() { finalize(); }

    void finalize()
    {
        sqlite3_finalize(statement); // also lets other programs write again
        statement = nullptr;
    }
};

namespace {

// The walk in storage order, read through the engine's own interface: the values come as they
// are stored, without a QVariant each.
class SqliteRawGoodsWalk : public GoodsWalk
{
public:
    // Records whose prices cannot be read are handed out marked.
    SqliteRawGoodsWalk(std::shared_ptr<SqliteRawStatement> statement, sqlite3* db,
                       std::function<void(const QSqlError&)> raise, QString closedMessage)
        : m_statement(std::move(statement)), m_db(db), m_raise(std::move(raise)),
          m_closedMessage(std::move(closedMessage))
    {
        next();
    }

    ~SqliteRawGoodsWalk() override { m_statement->finalize(); }

    bool atEnd() const override { return m_atEnd; }
    const GoodsRecord& current() const override { return m_current; }

    void next() override
    {
        if (m_atEnd)
            return;
        sqlite3_stmt* statement = m_statement->statement;
        if (!statement) {
            m_atEnd = true;
            throw AppError(m_closedMessage);
        }
        const int result = sqlite3_step(statement);
        if (result != SQLITE_ROW) {
            m_atEnd = true;
            const QSqlError error = result == SQLITE_DONE ? QSqlError() : lastEngineError(m_db);
            m_statement->finalize();
            if (error.type() != QSqlError::NoError)
                m_raise(error);
            return;
        }
        // Read in full before it becomes the current record.
        GoodsRecord next;
        if (sqlite3_column_type(statement, 0) != SQLITE_NULL)
            decodeCode(bytesOf(statement, 0), next);
        switch (sqlite3_column_type(statement, 1)) {
        case SQLITE_NULL:
            break;
        case SQLITE_TEXT:
            next.name = QString::fromUtf8(textOf(statement, 1));
            break;
        default:
            next.name = variantOf(statement, 1).toString();
        }
        try {
            next.price10 = priceOf(statement, 2, next.code, GoodsMaster::kPrice10Field);
            next.price9 = priceOf(statement, 3, next.code, GoodsMaster::kPrice9Field);
        } catch (const AppError& error) {
            next.price10 = next.price9 = 0;
            next.unreadable = error.message();
        }
        m_current = std::move(next);
    }

private:
    std::shared_ptr<SqliteRawStatement> m_statement;
    sqlite3* m_db;
    std::function<void(const QSqlError&)> m_raise;
    QString m_closedMessage;
    GoodsRecord m_current{QString(), QString(), 0, 0, QByteArray(), QString()};
    bool m_atEnd = false;
};

} // namespace

SqliteGoodsMaster::SqliteGoodsMaster(const QString& dbPath, int busyTimeoutMs)
    : m_path(dbPath), m_connectionName(SqlNames::uniqueConnectionName(QStringLiteral("goodsmst"))),
      m_busyTimeoutMs(busyTimeoutMs)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

SqliteGoodsMaster::~SqliteGoodsMaster()
{
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase SqliteGoodsMaster::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool SqliteGoodsMaster::isOpen() const
{
    return database().isOpen();
}

void SqliteGoodsMaster::close()
{
    // The engine closes no connection that still has statements.
    for (const std::weak_ptr<SqliteRawStatement>& held : m_rawStatements) {
        if (const auto statement = held.lock())
            statement->finalize();
    }
    m_rawStatements.clear();
    m_exchange.reset();
    m_groupCacheSet = false;
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

void SqliteGoodsMaster::open()
{
    if (isOpen())
        return;
    QSqlDatabase db = database();
    if (!db.isValid())
        throw AppError(QStringLiteral("商品マスタ %1 を開けません: SQLite ドライバ (QSQLITE) "
                                      "がありません")
                           .arg(m_path));
    const QFileInfo file(m_path);
    if (!file.isFile())
        throw AppError(QStringLiteral("商品マスタ %1 がありません").arg(m_path));

    // mode=rw: SQLite itself refuses to create the file, should it vanish meanwhile.
    QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
    uri.setQuery(QStringLiteral("mode=rw"));
    db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!db.open())
        raiseEngineError(db.lastError(), QStringLiteral("を開けません"));
    try {
        checkLayout();
    } catch (...) {
        db.close();
        throw;
    }
}

void SqliteGoodsMaster::checkLayout()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(tableName())))
        raiseEngineError(query.lastError(), QStringLiteral("の表 GOODSMST を調べられません"));
    QStringList columns;
    while (query.next())
        columns.append(query.value(QStringLiteral("name")).toString());
    if (query.lastError().type() != QSqlError::NoError)
        raiseEngineError(query.lastError(), QStringLiteral("の表 GOODSMST を調べられません"));
    if (columns.isEmpty())
        throw AppError(
            QStringLiteral("商品マスタ %1 に表 %2 がありません").arg(m_path, kTableName));
    for (const QString& field : {kCodeField, kNameField, kPrice10Field, kPrice9Field}) {
        if (!columns.contains(field))
            throw AppError(QStringLiteral("商品マスタ %1 の表 %2 に列 %3 がありません")
                               .arg(m_path, kTableName, field));
    }
}

void SqliteGoodsMaster::requireOpen() const
{
    if (!isOpen())
        throw AppError(QStringLiteral("商品マスタ %1 が開かれていません").arg(m_path));
}

namespace {

// SQLite's primary result code of an error (the low byte, also when extended codes are
// reported); -1 when the error carries none.
int primaryResultCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

// The engine's own words: its message without the driver's addition.
QString engineText(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

} // namespace

bool SqliteGoodsMaster::isLockError(const QSqlError& error)
{
    const int primary = primaryResultCode(error);
    return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}

bool SqliteGoodsMaster::isDatabaseError(const QSqlError& error)
{
    switch (primaryResultCode(error)) {
    case 3:  // SQLITE_PERM
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 7:  // SQLITE_NOMEM
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 13: // SQLITE_FULL
    case 14: // SQLITE_CANTOPEN
    case 15: // SQLITE_PROTOCOL
    case 26: // SQLITE_NOTADB
        return true;
    default:
        return false;
    }
}

void SqliteGoodsMaster::raiseEngineError(const QSqlError& error, const QString& what) const
{
    // The cause comes first and the file last, so that the cause survives where the message is
    // cut (the log keeps the first 94 bytes of an entry).
    if (isLockError(error))
        throw AppError(QStringLiteral("商品マスタは他のプログラムが使用中のためロックされて"
                                      "います（%1）: %2")
                           .arg(engineText(error), m_path));
    throw AppError(QStringLiteral("商品マスタ%1（%2）: %3").arg(what, engineText(error), m_path));
}

QSqlQuery SqliteGoodsMaster::prepared(const QString& sql, const QString& what) const
{
    requireOpen();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        raiseEngineError(query.lastError(), what);
    return query;
}

qint32 SqliteGoodsMaster::countCodes(const QString& first, const QString& last)
{
    const QString what = QStringLiteral("の件数を数えられません");
    QSqlQuery query = prepared(QStringLiteral("SELECT COUNT(%1) AS CNT FROM %2 "
                                              "WHERE %1 >= ? COLLATE BINARY "
                                              "AND %1 <= ? COLLATE BINARY")
                                   .arg(codeColumn(), tableName()),
                               what);
    query.addBindValue(first);
    query.addBindValue(last);
    if (!query.exec() || !query.next())
        raiseEngineError(query.lastError(), what);
    const qint64 count = query.value(QStringLiteral("CNT")).toLongLong();
    query.finish();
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
    // comes as its stored bytes, so that a code that is no valid text keeps them.
    const QString sql = inCodeOrder
                            ? QStringLiteral("SELECT CAST(%1 AS BLOB), %2, %3 FROM %4 "
                                             "WHERE %1 >= ? COLLATE BINARY "
                                             "ORDER BY %1 COLLATE BINARY")
                            : QStringLiteral("SELECT CAST(%1 AS BLOB), %2, %3 FROM %4 NOT INDEXED "
                                             "WHERE %1 >= ? COLLATE BINARY");
    const QString statementText =
        sql.arg(codeColumn(), SqlNames::quoted(kNameField), priceColumns(), tableName());
    auto raise = [this, what](const QSqlError& error) { raiseEngineError(error, what); };
    sqlite3* const db = isOpen() ? connectionOf(database()) : nullptr;
    if (!inCodeOrder && db) {
        auto statement = std::make_shared<SqliteRawStatement>();
        if (sqlite3_prepare_v3(db, statementText.toUtf8().constData(), -1, 0, &statement->statement,
                               nullptr) != SQLITE_OK) {
            const QSqlError error = lastEngineError(db);
            statement->finalize();
            raiseEngineError(error, what);
        }
        const QByteArray first = firstCode.toUtf8();
        if (sqlite3_bind_text(statement->statement, 1, first.constData(), int(first.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            const QSqlError error = lastEngineError(db);
            statement->finalize();
            raiseEngineError(error, what);
        }
        std::erase_if(m_rawStatements, [](const auto& held) { return held.expired(); });
        m_rawStatements.push_back(statement);
        return std::make_unique<SqliteRawGoodsWalk>(
            std::move(statement), db, raise,
            QStringLiteral("商品マスタ %1 が開かれていません").arg(m_path));
    }
    QSqlQuery query = prepared(statementText, what);
    query.addBindValue(firstCode);
    if (!query.exec())
        raiseEngineError(query.lastError(), what);
    return std::make_unique<SqliteGoodsWalk>(std::move(query), raise, !inCodeOrder);
}

std::optional<GoodsPrices> SqliteGoodsMaster::find(const QString& code)
{
    const QString what = QStringLiteral("で商品コード %1 を探せません").arg(code);
    QSqlQuery query = prepared(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? COLLATE BINARY")
                                   .arg(priceColumns(), tableName(), codeColumn()),
                               what);
    query.addBindValue(code);
    if (!query.exec())
        raiseEngineError(query.lastError(), what);
    if (!query.next()) {
        if (query.lastError().type() != QSqlError::NoError)
            raiseEngineError(query.lastError(), what);
        return std::nullopt;
    }
    const GoodsPrices prices = readPrices(query, 0, code);
    query.finish();
    return prices;
}

StoreResult SqliteGoodsMaster::exchangePrices(const QString& code, const QString& newField,
                                              const QString& oldField, qint32 shownNew,
                                              qint32 shownOld)
{
    return exchange(QVariant(code), code, newField, oldField, shownNew, shownOld);
}

StoreResult SqliteGoodsMaster::exchangePricesOfCodeBytes(const QByteArray& codeBytes,
                                                         const QString& newField,
                                                         const QString& oldField, qint32 shownNew,
                                                         qint32 shownOld)
{
    return exchange(QVariant(codeBytes), QString::fromUtf8(codeBytes), newField, oldField, shownNew,
                    shownOld);
}

StoreResult SqliteGoodsMaster::exchange(const QVariant& code, const QString& shownCode,
                                        const QString& newField, const QString& oldField,
                                        qint32 shownNew, qint32 shownOld)
{
    if (!PriceValue::isPriceField(newField) || !PriceValue::isPriceField(oldField) ||
        newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
    const auto what = [&shownCode] {
        return QStringLiteral("の商品コード %1 を更新できません").arg(shownCode);
    };
    // The statement goes with the connection (close() drops it): while it is here, the goods
    // master is open, and a goods costs no look-up of the connection.
    if (!m_exchange || !m_exchange->statement || m_exchangeNewField != newField) {
        requireOpen();
        sqlite3* const db = connectionOf(database());
        if (!db)
            throw AppError(QStringLiteral("商品マスタ %1 を開けません: SQLite ドライバ "
                                          "(QSQLITE) がありません")
                               .arg(m_path));
        const QString newColumn = QStringLiteral("IFNULL(%1, 0)").arg(SqlNames::quoted(newField));
        const QString oldColumn = QStringLiteral("IFNULL(%1, 0)").arg(SqlNames::quoted(oldField));
        // One statement: both prices change together, and only while the record still holds
        // what the grid showed (or already holds it exchanged), an empty field holding 0. The
        // code is bound as text, or as the bytes of a code that is no valid text; CAST gives
        // the text with those very bytes and leaves the primary index in use. It runs through
        // the engine's own interface: an exchange run stores up to a whole master's goods, and
        // a QVariant per bound value costs more than the store itself.
        const QString sql =
            QStringLiteral("UPDATE %1 SET %2 = ?1, %3 = ?2 "
                           "WHERE %4 = CAST(?3 AS TEXT) COLLATE BINARY "
                           "AND ((%5 = ?2 AND %6 = ?1) OR (%5 = ?1 AND %6 = ?2))")
                .arg(tableName(), SqlNames::quoted(newField), SqlNames::quoted(oldField),
                     codeColumn(), newColumn, oldColumn);
        auto statement = std::make_shared<SqliteRawStatement>();
        if (sqlite3_prepare_v3(db, sql.toUtf8().constData(), -1, SQLITE_PREPARE_PERSISTENT,
                               &statement->statement, nullptr) != SQLITE_OK) {
            const QSqlError error = lastEngineError(db);
            statement->finalize();
            raiseEngineError(error, what());
        }
        std::erase_if(m_rawStatements, [](const auto& held) { return held.expired(); });
        m_rawStatements.push_back(statement);
        m_exchange = std::move(statement);
        m_exchangeNewField = newField;
    }
    sqlite3_stmt* const statement = m_exchange->statement;
    sqlite3* const db = sqlite3_db_handle(statement);
    // ?1 is stored into the new-rate field: the price shown as the old one; ?2 the other way.
    sqlite3_bind_int(statement, 1, shownOld);
    sqlite3_bind_int(statement, 2, shownNew);
    if (code.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = code.toByteArray();
        sqlite3_bind_blob(statement, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    } else {
        const QByteArray text = code.toString().toUtf8();
        sqlite3_bind_text(statement, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    const int result = sqlite3_step(statement);
    const QSqlError error = result == SQLITE_DONE ? QSqlError() : lastEngineError(db);
    const int changes = sqlite3_changes(db);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (result != SQLITE_DONE) {
        // A refusal of this one record (a constraint, a trigger) is its own failure; an error
        // of the whole file would refuse every other record too.
        if (isDatabaseError(error))
            raiseEngineError(error, what());
        return StoreResult::Failed;
    }
    if (changes == 1)
        return StoreResult::Exchanged;

    return whyUnchanged(code, what());
}

StoreResult SqliteGoodsMaster::whyUnchanged(const QVariant& code, const QString& what)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    bool found = false;
    if (query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = CAST(? AS TEXT) COLLATE BINARY")
                          .arg(tableName(), codeColumn()))) {
        query.addBindValue(code);
        if (query.exec())
            found = query.next();
    }
    if (isDatabaseError(query.lastError()))
        raiseEngineError(query.lastError(), what);
    // A record that cannot even be looked up counts as a failed store, not a missing one.
    if (query.lastError().type() != QSqlError::NoError)
        return StoreResult::Failed;
    return found ? StoreResult::Failed : StoreResult::NotFound;
}

void SqliteGoodsMaster::execute(const QString& sql, const QString& what)
{
    requireOpen();
    QSqlQuery query(database());
    if (!query.exec(sql))
        raiseEngineError(query.lastError(), what);
}

void SqliteGoodsMaster::beginGroup()
{
    if (!m_groupCacheSet && isOpen()) {
        // A group's changed pages stay in the connection's cache until its commit; a cache that
        // holds a whole group spares the engine spilling them early, which costs extra syncs.
        // It is this connection's own setting: the file is not changed.
        QSqlQuery(database()).exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kGroupCacheKiB));
        m_groupCacheSet = true;
    }
    // IMMEDIATE: the write lock is taken now, waiting at most the busy timeout, instead of at the
    // first store of the group.
    execute(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("の更新を始められません"));
}

void SqliteGoodsMaster::commitGroup()
{
    execute(QStringLiteral("COMMIT"), QStringLiteral("の更新を確定できません"));
}

void SqliteGoodsMaster::rollbackGroup()
{
    if (!isOpen())
        return;
    QSqlQuery query(database());
    query.exec(QStringLiteral("ROLLBACK")); // fails harmlessly when no transaction is open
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
        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            raiseEngineError(query.lastError(), what);
        const qint64 version = query.value(0).toLongLong();
        query.finish();
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)))
            raiseEngineError(query.lastError(), what);
    } catch (...) {
        rollbackGroup();
        throw;
    }
    rollbackGroup();
}
