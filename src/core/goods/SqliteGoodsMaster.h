// The goods master as the SQLite file GOODSMST.DB in the POS data folder, through SQLite's C API.
#pragma once

#include "GoodsMaster.h"
#include "goods/SqliteClient.h"

#include <QString>

#include <memory>
#include <vector>

class SqliteGoodsMaster : public GoodsMaster
{
public:
    static inline const QString kTableName = QStringLiteral("GOODSMST");
    static constexpr int kDefaultBusyTimeoutMs = 2000;

    // `busyTimeoutMs`: how long a statement waits for another program's lock before the
    // goods master counts as locked.
    explicit SqliteGoodsMaster(const QString& dbPath, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // Walks must be gone before their goods master.
    ~SqliteGoodsMaster() override;

    SqliteGoodsMaster(const SqliteGoodsMaster&) = delete;
    SqliteGoodsMaster& operator=(const SqliteGoodsMaster&) = delete;

    const QString& path() const { return m_path; }

    void open() override;
    void close() override;
    bool isOpen() const override;

    qint32 countCodes(const QString& first, const QString& last) override;
    std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) override;
    std::unique_ptr<GoodsWalk> walkAnyOrderFrom(const QString& firstCode) override;
    std::optional<GoodsPrices> find(const QString& code) override;
    std::optional<GoodsPrices> findByCodeBytes(const QByteArray& codeBytes) override;
    StoreResult exchangePrices(const QString& code, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    StoreResult exchangePricesOfCodeBytes(const QByteArray& codeBytes, const QString& newField,
                                          const QString& oldField, qint32 shownNew,
                                          qint32 shownOld) override;
    void beginGroup() override;
    void commitGroup() override;
    void rollbackGroup() override;
    void checkWritable() override;

private:
    // A code bound as its text, or as the stored bytes of a code that is no valid text.
    struct BoundCode
    {
        QByteArray bytes;
        bool asBlob;
        QString shown; // how messages name it
    };

    void requireOpen() const;
    void checkLayout();
    std::optional<GoodsPrices> find(const BoundCode& code);
    StoreResult exchange(const BoundCode& code, const QString& newField, const QString& oldField,
                         qint32 shownNew, qint32 shownOld);
    // After an update that changed nothing: NotFound or Failed.
    StoreResult whyUnchanged(const BoundCode& code, const QString& what);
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
    static constexpr int kGroupCacheKiB = 24 * 1024;
    bool m_groupCacheSet = false;
    // The walks' statements, finalized before the connection closes.
    std::vector<std::weak_ptr<Sqlite::Statement>> m_walks;
};
