// A backup's goods master, opened read-only: its goods in code order.
#include "BackupGoods.h"

#include "goods/PostgresGoodsMaster.h"
#include "goods/PriceValue.h"
#include "goods/SqlNames.h"
#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

namespace {

// A file in write-ahead-log mode would get its -wal and -shm companions made beside it even
// by a read-only open; such a file is read as immutable instead, which makes nothing.
bool isWalMode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && (header[18] == 2 || header[19] == 2);
}

} // namespace

BackupGoods::BackupGoods(const QString& path)
    : m_path(path), m_connectionName(SqlNames::uniqueConnectionName(QStringLiteral("backup")))
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    try {
        open();
    } catch (...) {
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

void BackupGoods::open()
{
    const QString& path = m_path;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!QFileInfo(path).isFile())
        raise(QStringLiteral("がありません"), QString());
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(isWalMode(path) ? QStringLiteral("mode=ro&immutable=1")
                                 : QStringLiteral("mode=ro"));
    db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
    if (!db.open())
        raise(QStringLiteral("を開けません"), db.lastError().text());

    QSqlQuery columns(db);
    if (!columns.exec(QStringLiteral("PRAGMA table_info(\"GOODSMST\")")))
        raise(QStringLiteral("を読めません"), columns.lastError().text());
    QStringList names;
    while (columns.next())
        names.append(columns.value(1).toString());
    if (names.isEmpty())
        raise(QStringLiteral("に表 GOODSMST がありません"), columns.lastError().text());
    for (const QString& field :
         {GoodsMaster::kCodeField, GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field}) {
        if (!names.contains(field))
            raise(QStringLiteral("の表 GOODSMST に列 %1 がありません").arg(field), QString());
    }
    columns.finish();
    m_walk = QSqlQuery(db);
    m_walk.setForwardOnly(true);
}

BackupGoods::~BackupGoods()
{
    m_walk = QSqlQuery();
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void BackupGoods::raise(const QString& what, const QString& engineText) const
{
    QString message = QStringLiteral("バックアップの商品マスタ %1 %2").arg(m_path, what);
    if (!engineText.trimmed().isEmpty())
        message += QStringLiteral(": ") + engineText;
    throw AppError(message);
}

qint64 BackupGoods::count()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM \"GOODSMST\"")) || !query.next())
        raise(QStringLiteral("を読めません"), query.lastError().text());
    return query.value(0).toLongLong();
}

void BackupGoods::startWalk()
{
    // COLLATE BINARY: the byte order of the code text, the goods master's own order.
    const QString sql = QStringLiteral("SELECT %1, %2, %3 FROM \"GOODSMST\" ORDER BY %1 COLLATE "
                                       "BINARY")
                            .arg(SqlNames::quoted(GoodsMaster::kCodeField),
                                 SqlNames::quoted(GoodsMaster::kPrice10Field),
                                 SqlNames::quoted(GoodsMaster::kPrice9Field));
    if (!m_walk.exec(sql))
        raise(QStringLiteral("を読めません"), m_walk.lastError().text());
}

bool BackupGoods::next(QString& code, GoodsPrices& prices)
{
    if (!m_walk.next()) {
        if (m_walk.lastError().type() != QSqlError::NoError)
            raise(QStringLiteral("を読めません"), m_walk.lastError().text());
        m_walk.finish();
        return false;
    }
    code = m_walk.value(0).toString();
    // Read as the engine that the backup comes from reads its prices: a server's numeric column
    // was written to the snapshot as its text ("1050.00").
    const PriceValue::Text text =
        QFileInfo(m_path).fileName() == PostgresGoodsMaster::kSnapshotFileName
            ? PriceValue::Text::DecimalWithZeroFraction
            : PriceValue::Text::Decimal;
    try {
        prices.price10 = PriceValue::read(m_walk.value(1), code, GoodsMaster::kPrice10Field, text);
        prices.price9 = PriceValue::read(m_walk.value(2), code, GoodsMaster::kPrice9Field, text);
    } catch (const AppError& error) {
        raise(QStringLiteral("を読めません"), error.message());
    }
    return true;
}
