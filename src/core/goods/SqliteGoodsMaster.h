// The goods master as the SQLite file GOODSMST.DB in the POS data folder, through SQLite's C API.
#pragma once

#include "GoodsMaster.h"
#include "goods/SqliteClient.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SqliteGoodsMaster : public GoodsMaster
{
public:
    static inline const QString kTableName = QStringLiteral("GOODSMST");
    static constexpr int kDefaultBusyTimeoutMs = 2000;
    // A table whose rowids span fewer than this many is read by one connection (see
    // batchWalkAnyOrderFrom).
    static constexpr qint64 kSplitGoods = 16384;
    // The page cache of each connection of a walk in storage order, which reads each page once.
    static constexpr int kWalkCacheKiB = 256;

    // `busyTimeoutMs`: how long a statement waits for another program's lock before the
    // goods master counts as locked.
    explicit SqliteGoodsMaster(const QString& dbPath, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // Walks must be gone before their goods master.
    ~SqliteGoodsMaster() override;

    // Where the file's folder came from ("VORDA.INI の DATADIR", "既定値"), for the message of a
    // missing file: the user learns what to mend.
    void setFolderSource(const QString& source) { m_folderSource = source; }

    SqliteGoodsMaster(const SqliteGoodsMaster&) = delete;
    SqliteGoodsMaster& operator=(const SqliteGoodsMaster&) = delete;

    const QString& path() const { return m_path; }

    void open() override;
    void close() override;
    void interruptCall(int attempt) override;
    bool isOpen() const override;

    qint32 countCodes(const QString& first, const QString& last) override;
    std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) override;
    std::unique_ptr<GoodsWalk> walkAnyOrderFrom(const QString& firstCode) override;
    // In the file's storage order; a large table in rollback-journal mode is read by two
    // connections at once, each its own half of the rowids, on a thread of its own.
    std::unique_ptr<GoodsBatchWalk> batchWalkAnyOrderFrom(const QString& firstCode) override;
    std::optional<GoodsPrices> find(const GoodsKey& key) override;
    StoreResult exchangePrices(const GoodsKey& key, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    StoreResult restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                              std::optional<qint32> backup9) override;
    std::vector<StoreResult> exchangeGroup(std::span<const ExchangeRequest> requests,
                                           const QString& newField,
                                           const QString& oldField) override;

    void beginGroup() override;
    void commitGroup() override;
    void rollbackGroup() override;
    qint64 openGroupBytes() const override;
    void checkWritable() override;

    // The result columns that read a code as its stored bytes and storage class, and the
    // reading of them (from column `first` on) into a record's code and key;
    // also for a backup's copy of this file.
    static QString codeColumns();
    static void readCode(const Sqlite::Statement& statement, int first, GoodsRecord& goods);

private:
    // A code bound as its text, or as the stored bytes of a code its text cannot address:
    // bytes that are no valid text (compared as text) or a code stored as a blob.
    void bindCode(Sqlite::Statement& statement, int first, const GoodsKey& key) const;

    void requireOpen() const;
    void checkLayout();
    // `newField` := `storeNew`, `oldField` := `storeOld` (none: empty), only while the record
    // holds `guardNew` and `guardOld` or already holds them exchanged, an empty field as 0.
    // With the key's rowid, the record is first looked for there (see
    // GoodsMaster::exchangePrices).
    StoreResult exchange(const GoodsKey& code, const QString& newField, const QString& oldField,
                         std::optional<qint32> storeNew, std::optional<qint32> storeOld,
                         qint32 guardNew, qint32 guardOld);
    // The same on an open file, the fields already checked (requireExchangeFields).
    StoreResult store(const GoodsKey& code, const QString& newField, const QString& oldField,
                      std::optional<qint32> storeNew, std::optional<qint32> storeOld,
                      qint32 guardNew, qint32 guardOld);
    // AppError unless `newField` and `oldField` are the two price fields.
    static void requireExchangeFields(const QString& newField, const QString& oldField);
    // Prepares `statement` as the exchange of `newField` and `oldField`, at the record's rowid
    // too when `atRowid`, unless it already is.
    void prepareExchange(Sqlite::Statement& statement, QString& preparedFor, bool atRowid,
                         const QString& newField, const QString& oldField,
                         const std::function<QString()>& what);
    // After an update that changed nothing: NotFound or Failed.
    StoreResult whyUnchanged(const GoodsKey& code, const QString& what);
    std::unique_ptr<GoodsWalk> walk(const QString& firstCode, bool inCodeOrder);
    // Prepares `sql` on the open file; AppError naming `what` when it cannot.
    Sqlite::Statement prepared(const QString& sql, const QString& what) const;
    // Runs statements without result rows; AppError naming `what` when they fail.
    void execute(const QByteArray& sql, const QString& what);
    [[noreturn]] void raiseEngineError(const Sqlite::Error& error, const QString& what) const;

    QString m_path;
    int m_busyTimeoutMs;
    Sqlite::Connection m_db;
    // The exchange statement stays prepared across goods (an exchange run stores many with the
    // same two fields); it goes with the connection.
    Sqlite::Statement m_exchange;
    QString m_exchangeNewField;
    // The same at the record's rowid: the table's own B-tree, no look-up in the code's index,
    // which at a million goods is larger than the cache and read at random.
    Sqlite::Statement m_exchangeAt;
    QString m_exchangeAtNewField;
    // The name that reads a record's rowid ("_rowid_", "rowid" or "oid", whichever no column
    // takes); empty for a table without rowids.
    QString m_rowidColumn;
    // The exchange stores in storage order: a group of 100 ms changes a run of neighbouring
    // pages (well under 1 MiB at a million goods), and the rest of the cache keeps the primary
    // index's pages that the look-ups by code read. 24 MiB were about 1.5 s faster over a million
    // goods, but took the exchange's peak memory past 150 MB.
    static constexpr int kGroupCacheKiB = 12 * 1024;
    bool m_groupCacheSet = false;
    // The walks' statements, finalized before the connection closes.
    std::vector<std::weak_ptr<Sqlite::Statement>> m_walks;
    QString m_folderSource;
    // The second readers' connections of the batched walks under way, for interruptCall() from
    // another thread.
    std::mutex m_readersMutex;
    std::vector<std::weak_ptr<Sqlite::Connection>> m_readers;
};
