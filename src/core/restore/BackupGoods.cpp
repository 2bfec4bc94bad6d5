// A backup's goods master, opened read-only: its goods in code order.
#include "BackupGoods.h"

#include "goods/PostgresGoodsMaster.h"
#include "goods/SqlNames.h"
#include "goods/SqliteGoodsMaster.h"
#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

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
    : m_path(path),
      // A server's numeric column was written to the snapshot as its text ("1050.00").
      m_priceText(QFileInfo(path).fileName() == PostgresGoodsMaster::kSnapshotFileName
                      ? PriceValue::Text::DecimalWithZeroFraction
                      : PriceValue::Text::Decimal)
{
    open();
}

void BackupGoods::open()
{
    if (!QFileInfo(m_path).isFile())
        raise(QStringLiteral("がありません"), QString());
    const Sqlite::Error opened = m_db.open(m_path,
                                           isWalMode(m_path) ? Sqlite::Connection::Mode::Immutable
                                                             : Sqlite::Connection::Mode::ReadOnly,
                                           0);
    if (opened.isError())
        raise(QStringLiteral("を開けません"), opened.message);

    Sqlite::Statement columns;
    Sqlite::Error error = columns.prepare(m_db, "PRAGMA table_info(\"GOODSMST\")");
    QStringList names;
    if (!error.isError()) {
        Sqlite::Statement::Step step;
        while ((step = columns.step()) == Sqlite::Statement::Step::Row)
            names.append(columns.string(1));
        if (step == Sqlite::Statement::Step::Failed)
            error = columns.error();
    }
    if (error.isError())
        raise(QStringLiteral("を読めません"), error.message);
    if (names.isEmpty())
        raise(QStringLiteral("に表 GOODSMST がありません"), QString());
    for (const QString& field :
         {GoodsMaster::kCodeField, GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field}) {
        if (!names.contains(field))
            raise(QStringLiteral("の表 GOODSMST に列 %1 がありません").arg(field), QString());
    }
    // The name is only shown (a goods gone since is named as the backup names it): a backup
    // without it is read all the same.
    m_hasName = names.contains(GoodsMaster::kNameField);
}

BackupGoods::~BackupGoods()
{
    m_walk.finalize();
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
    Sqlite::Statement query;
    Sqlite::Error error = query.prepare(m_db, "SELECT COUNT(*) FROM \"GOODSMST\"");
    if (!error.isError() && query.step() == Sqlite::Statement::Step::Row)
        return query.integer(0);
    raise(QStringLiteral("を読めません"), error.isError() ? error.message : query.error().message);
}

void BackupGoods::startWalk()
{
    // COLLATE BINARY: the byte order of the code text (and blobs after texts), the goods
    // master's own order. The code comes as the goods master's walk reads it.
    const QString sql =
        QStringLiteral("SELECT %4, %2, %3, %5 FROM \"GOODSMST\" ORDER BY %1 COLLATE "
                       "BINARY")
            .arg(SqlNames::quoted(GoodsMaster::kCodeField),
                 SqlNames::quoted(GoodsMaster::kPrice10Field),
                 SqlNames::quoted(GoodsMaster::kPrice9Field), SqliteGoodsMaster::codeColumns(),
                 m_hasName ? SqlNames::quoted(GoodsMaster::kNameField) : QStringLiteral("NULL"));
    const Sqlite::Error error = m_walk.prepare(m_db, sql.toUtf8());
    if (error.isError())
        raise(QStringLiteral("を読めません"), error.message);
}

bool BackupGoods::next(BackupRecord& record)
{
    if (!m_walk.isPrepared())
        return false;
    const Sqlite::Statement::Step step = m_walk.step();
    if (step != Sqlite::Statement::Step::Row) {
        const Sqlite::Error error = m_walk.error();
        m_walk.finalize();
        if (step == Sqlite::Statement::Step::Failed)
            raise(QStringLiteral("を読めません"), error.message);
        return false;
    }
    GoodsRecord& goods = record.goods;
    goods.code.clear();
    goods.key = GoodsKey();
    goods.name = m_walk.isNull(4) ? QString() : m_walk.string(4);
    if (!m_walk.isNull(0))
        SqliteGoodsMaster::readCode(m_walk, 0, goods);
    try {
        // A stored price by the one price rule, the storage class of the value deciding.
        goods.price10 =
            PriceValue::read(m_walk, 2, goods.code, GoodsMaster::kPrice10Field, m_priceText);
        goods.price9 =
            PriceValue::read(m_walk, 3, goods.code, GoodsMaster::kPrice9Field, m_priceText);
        record.empty10 = m_walk.isNull(2);
        record.empty9 = m_walk.isNull(3);
    } catch (const AppError& error) {
        raise(QStringLiteral("を読めません"), error.message());
    }
    return true;
}
