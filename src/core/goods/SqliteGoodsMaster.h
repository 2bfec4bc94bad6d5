// The goods master as the SQLite file GOODSMST.DB in the POS data folder, through Qt Sql (the
// storage-order walk through SQLite's own interface on the same connection).
#pragma once

#include "GoodsMaster.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <vector>

class QSqlError;
class QSqlQuery;
struct SqliteRawStatement;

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
    StoreResult exchangePrices(const QString& code, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    StoreResult exchangePricesOfCodeBytes(const QByteArray& codeBytes, const QString& newField,
                                          const QString& oldField, qint32 shownNew,
                                          qint32 shownOld) override;
    void beginGroup() override;
    void commitGroup() override;
    void rollbackGroup() override;
    void checkWritable() override;

    // True when the error is SQLite's "database is busy" or "table is locked".
    static bool isLockError(const QSqlError& error);
    // True when the error concerns the whole file, not one statement's record: a lock, a
    // read-only file or folder, a full disk, an I/O error, a damaged file.
    static bool isDatabaseError(const QSqlError& error);

private:
    QSqlDatabase database() const;
    void requireOpen() const;
    void checkLayout();
    // `code` is bound as the code's text or its stored bytes; `shownCode` names it in messages.
    StoreResult exchange(const QVariant& code, const QString& shownCode, const QString& newField,
                         const QString& oldField, qint32 shownNew, qint32 shownOld);
    // After an update that changed nothing: NotFound or Failed.
    StoreResult whyUnchanged(const QVariant& code, const QString& what);
    std::unique_ptr<GoodsWalk> walk(const QString& firstCode, bool inCodeOrder);
    // Prepares `sql` on the open file; AppError naming `what` when it cannot.
    QSqlQuery prepared(const QString& sql, const QString& what) const;
    // Runs a statement without result rows; AppError naming `what` when it fails.
    void execute(const QString& sql, const QString& what);
    [[noreturn]] void raiseEngineError(const QSqlError& error, const QString& what) const;

    QString m_path;
    QString m_connectionName;
    int m_busyTimeoutMs;
    // The exchange statement stays prepared across goods (an exchange run stores many with the
    // same two fields); it goes with the connection.
    std::shared_ptr<SqliteRawStatement> m_exchange;
    QString m_exchangeNewField;
    static constexpr int kGroupCacheKiB = 24 * 1024;
    bool m_groupCacheSet = false;
    // Statements read through the engine's own interface, finalized before the connection
    // closes.
    std::vector<std::weak_ptr<SqliteRawStatement>> m_rawStatements;
};
