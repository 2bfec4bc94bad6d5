// A backup's goods master, opened read-only: its goods in code order.
#pragma once

#include "goods/GoodsMaster.h"
#include "goods/PriceValue.h"
#include "goods/SqliteClient.h"

#include <QString>

// One goods of the backup: its code as the goods master's walk reads it (code and key), its name
// and its prices, an empty field read as 0 and marked empty.
struct BackupRecord
{
    GoodsRecord goods{QString(), QString(), 0, 0, GoodsKey(), QString()};
    bool empty10 = false;
    bool empty9 = false;
};

class BackupGoods
{
public:
    // Opens the SQLite file at `path` read-only; the folder it lies in is never changed (no
    // journal, no lock file). Raises AppError naming the file when it cannot be read as a goods
    // master (no table GOODSMST, a missing field, an engine error).
    explicit BackupGoods(const QString& path);
    ~BackupGoods();
    BackupGoods(const BackupGoods&) = delete;
    BackupGoods& operator=(const BackupGoods&) = delete;

    const QString& path() const { return m_path; }
    qint64 count();

    // Forward-only, in the goods master's own walk's order: the byte order of the stored codes,
    // texts before blobs.
    void startWalk();
    // False at the end. Raises AppError naming the goods when a price is not a 32-bit integer.
    bool next(BackupRecord& record);

private:
    void open();
    [[noreturn]] void raise(const QString& what, const QString& engineText) const;

    QString m_path;
    Sqlite::Connection m_db;
    Sqlite::Statement m_walk;
    // How the backup's texts read as prices: as the engine it comes from read them.
    PriceValue::Text m_priceText;
    bool m_hasName = false; // the table has the name field
};
