// The goods master as a table on a PostgreSQL server (or an engine that speaks its protocol
// and SQL), through Qt's QPSQL driver.
#pragma once

#include "GoodsMaster.h"
#include "PgConnectString.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlError;
class QSqlQuery;

class PostgresGoodsMaster : public GoodsMaster
{
public:
    static inline const QString kDefaultTable = QStringLiteral("GOODSMST");
    static constexpr int kDefaultLockTimeoutMs = 2000;
    // The one-moment copy of the server table that a backup folder receives.
    static inline const QString kSnapshotFileName = QStringLiteral("VORDA_GOODSMST.sqlite");

    // `connect`: a libpq connection string or postgresql:// URI; raises AppError when libpq
    // cannot read it. `table`: one identifier, used exactly as written (quoted). A statement
    // waits at most `lockTimeoutMs` for a row another session holds.
    explicit PostgresGoodsMaster(const QString& connect, const QString& table = kDefaultTable,
                                 int lockTimeoutMs = kDefaultLockTimeoutMs);
    // Walks must be gone before their goods master.
    ~PostgresGoodsMaster() override;

    PostgresGoodsMaster(const PostgresGoodsMaster&) = delete;
    PostgresGoodsMaster& operator=(const PostgresGoodsMaster&) = delete;

    // How messages name this goods master: the connection without its password, and the table.
    QString shownName() const;

    void open() override;
    void close() override;
    bool isOpen() const override;

    qint32 countCodes(const QString& first, const QString& last) override;
    // One query read row by row (libpq's single-row mode): the client never holds more than
    // the current record. No other statement may run on this goods master while a walk is
    // under way.
    std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) override;
    std::optional<GoodsPrices> find(const QString& code) override;
    StoreResult exchangePrices(const QString& code, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    void beginGroup() override;
    void commitGroup() override;
    void rollbackGroup() override;
    // Checks the UPDATE right on the two price columns, and that the server takes writes, with
    // an UPDATE that matches no row.
    void checkWritable() override;

    // Writes every column and row of the table, read in one repeatable-read transaction, to
    // `backupFolder`/VORDA_GOODSMST.sqlite (table GOODSMST): written under a temporary name,
    // synced and renamed, so the file is complete or absent. Uses a connection of its own.
    bool writeSnapshot(const QString& backupFolder) override;

private:
    enum class Access { Read, Write };
    // The kinds of engine failure the program tells apart.
    enum class Failure { Lock, Lost, NoRight, ReadOnly, Other };
    Failure classify(const QSqlError& error) const;

    QSqlDatabase database() const;
    void requireOpen() const;
    void checkLayout();
    void exportTo(const QString& path);
    StoreResult whyUnchanged(const QString& code);
    QSqlQuery prepared(const QString& sql, const QString& what, Access access);
    void execute(const QString& sql, const QString& what, Access access);
    [[noreturn]] void raiseEngineError(const QSqlError& error, const QString& what, Access access);
    QString engineText(const QSqlError& error) const;
    // libpq's PGTransactionStatusType of the connection.
    int transactionStatus() const;
    // True when libpq has lost the open connection.
    bool connectionLost() const;

    QString m_connectText;
    PgConnectString m_connect;
    QString m_table;
    int m_lockTimeoutMs;
    QString m_connectionName;
    QString m_role;
    bool m_inGroup = false;
    // The exchange statements prepared on the server through the open connection, by name.
    QSet<QByteArray> m_preparedExchanges;
};
