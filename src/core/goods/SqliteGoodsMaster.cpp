// The goods master as the SQLite file GOODSMST.DB: opened read-write, never created, and
// every statement bound by parameters.
#include "SqliteGoodsMaster.h"

#include "platform/AppError.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Identifiers are fixed texts of this file, quoted once here; nothing read from a file or a
// grid ever becomes part of a statement.
QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

const QString& codeColumn()
{
    static const QString column = quoted(GoodsMaster::kCodeField);
    return column;
}

const QString& tableName()
{
    static const QString table = quoted(SqliteGoodsMaster::kTableName);
    return table;
}

// The two price fields are the only names a caller may pass for a price.
bool isPriceField(const QString& field)
{
    return field == GoodsMaster::kPrice10Field || field == GoodsMaster::kPrice9Field;
}

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("trelvanik-goodsmst-%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

QString shownValue(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    QString text = value.toString();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

[[noreturn]] void raiseNotInteger(const QString& code, const QString& field, const QVariant& value)
{
    throw AppError(QStringLiteral("商品コード %1 の %2 が整数ではありません（値 %3）")
                       .arg(code, field, shownValue(value)));
}

[[noreturn]] void raiseOutOfRange(const QString& code, const QString& field, const QVariant& value)
{
    throw AppError(
        QStringLiteral("商品コード %1 の %2 が 32 ビット整数の範囲を超えています（値 %3）")
            .arg(code, field, shownValue(value)));
}

// Plain decimal with an optional sign, nothing around it.
bool isDecimalText(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

qint32 checkedRange(qint64 value, const QString& code, const QString& field, const QVariant& raw)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        raiseOutOfRange(code, field, raw);
    return static_cast<qint32>(value);
}

// A price as the POS's engine turns a field into a 32-bit integer: an integer in range, a
// real without a fraction, or a decimal text. The driver hands each value over in its storage
// class (integer as qlonglong, real as double, text as QString, NULL as a null value).
qint32 readPrice(const QVariant& value, const QString& code, const QString& field)
{
    if (value.isNull())
        raiseNotInteger(code, field, value);
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return checkedRange(value.toLongLong(), code, field, value);
    case QMetaType::Double: {
        const double real = value.toDouble();
        if (!std::isfinite(real) || std::trunc(real) != real)
            raiseNotInteger(code, field, value);
        if (real < std::numeric_limits<qint32>::min() || real > std::numeric_limits<qint32>::max())
            raiseOutOfRange(code, field, value);
        return static_cast<qint32>(real);
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        if (!isDecimalText(text))
            raiseNotInteger(code, field, value);
        bool ok = false;
        const qint64 number = text.toLongLong(&ok, 10);
        if (!ok)
            raiseOutOfRange(code, field, value);
        return checkedRange(number, code, field, value);
    }
    default:
        raiseNotInteger(code, field, value);
    }
}

// Columns of the walk and of the lookup: the two prices.
QString priceColumns()
{
    return quoted(GoodsMaster::kPrice10Field) + QStringLiteral(", ") +
           quoted(GoodsMaster::kPrice9Field);
}

GoodsPrices readPrices(const QSqlQuery& query, int first, const QString& code)
{
    return GoodsPrices{readPrice(query.value(first), code, GoodsMaster::kPrice10Field),
                       readPrice(query.value(first + 1), code, GoodsMaster::kPrice9Field)};
}

class SqliteGoodsWalk : public GoodsWalk
{
public:
    SqliteGoodsWalk(QSqlQuery&& query, std::function<void(const QSqlError&)> raise)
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
            m_query.finish(); // lets other programs write again
            if (error.type() != QSqlError::NoError)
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
    GoodsRecord m_current{QString(), QString(), 0, 0};
    bool m_atEnd = false;
};

} // namespace

SqliteGoodsMaster::SqliteGoodsMaster(const QString& dbPath, int busyTimeoutMs)
    : m_path(dbPath), m_connectionName(nextConnectionName()), m_busyTimeoutMs(busyTimeoutMs)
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
    m_exchange.reset();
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
    // A goods master filled over years keeps its records in no code order, so the walk in code
    // order comes back to the same table pages again and again: reading them through a memory
    // map (48 MiB of the file, a bound on what it adds to the process) instead of one read call
    // each time keeps the walk near the engine's own speed.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA mmap_size = %1").arg(48 * 1024 * 1024));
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

bool SqliteGoodsMaster::isLockError(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The low byte is the primary result code, also when extended codes are reported.
    const int primary = code & 0xff;
    return ok && (primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */);
}

void SqliteGoodsMaster::raiseEngineError(const QSqlError& error, const QString& what) const
{
    if (isLockError(error))
        throw AppError(QStringLiteral("商品マスタ %1 は他のプログラムが使用中のためロックされて"
                                      "います: %2")
                           .arg(m_path, error.text()));
    throw AppError(QStringLiteral("商品マスタ %1 %2: %3").arg(m_path, what, error.text()));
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
    const QString what = QStringLiteral("を読めません");
    // COLLATE BINARY on both sides keeps the order and the range on the primary index.
    QSqlQuery query =
        prepared(QStringLiteral("SELECT %1, %2, %3 FROM %4 "
                                "WHERE %1 >= ? COLLATE BINARY "
                                "ORDER BY %1 COLLATE BINARY")
                     .arg(codeColumn(), quoted(kNameField), priceColumns(), tableName()),
                 what);
    query.addBindValue(firstCode);
    if (!query.exec())
        raiseEngineError(query.lastError(), what);
    return std::make_unique<SqliteGoodsWalk>(
        std::move(query), [this, what](const QSqlError& error) { raiseEngineError(error, what); });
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
    if (!isPriceField(newField) || !isPriceField(oldField) || newField == oldField)
        throw AppError(QStringLiteral("商品マスタの価格項目名が正しくありません: %1, %2")
                           .arg(newField, oldField));
    requireOpen();
    if (!m_exchange || m_exchangeNewField != newField) {
        const QString newColumn = quoted(newField);
        const QString oldColumn = quoted(oldField);
        // One statement, committed on its own: both prices change together, and only while the
        // record still holds what the grid showed (or already holds it exchanged).
        m_exchange = std::make_unique<QSqlQuery>(database());
        m_exchangeNewField = newField;
        if (!m_exchange->prepare(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? "
                                                "WHERE %4 = ? COLLATE BINARY "
                                                "AND ((%2 = ? AND %3 = ?) OR (%2 = ? AND %3 = ?))")
                                     .arg(tableName(), newColumn, oldColumn, codeColumn()))) {
            const QSqlError error = m_exchange->lastError();
            m_exchange.reset();
            if (isLockError(error))
                raiseEngineError(error, QString());
            return StoreResult::Failed;
        }
    }
    QSqlQuery& query = *m_exchange;
    const QVariant values[] = {shownOld, shownNew, code, shownNew, shownOld, shownOld, shownNew};
    for (int i = 0; i < 7; ++i)
        query.bindValue(i, values[i]);
    if (!query.exec()) {
        if (isLockError(query.lastError()))
            raiseEngineError(query.lastError(), QString());
        return StoreResult::Failed;
    }
    if (query.numRowsAffected() == 1)
        return StoreResult::Exchanged;

    return whyUnchanged(code);
}

StoreResult SqliteGoodsMaster::whyUnchanged(const QString& code)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    bool found = false;
    if (query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? COLLATE BINARY")
                          .arg(tableName(), codeColumn()))) {
        query.addBindValue(code);
        if (query.exec())
            found = query.next();
    }
    if (isLockError(query.lastError()))
        raiseEngineError(query.lastError(), QString());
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
    beginGroup();
    rollbackGroup();
}
