// The goods master as a table on a PostgreSQL server (or an engine that speaks its protocol
// and SQL), through libpq. Every statement is an unnamed one and every setting lasts one
// transaction, so the connection may go through a transaction-pooling connection pooler.
#pragma once

#include "GoodsMaster.h"
#include "PgConnectString.h"
#include "goods/PgClient.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class PostgresGoodsMaster : public GoodsMaster
{
public:
    static inline const QString kDefaultTable = QStringLiteral("GOODSMST");
    static constexpr int kDefaultLockTimeoutMs = 2000;
    // The one-moment copy of the server table that a backup folder receives.
    static inline const QString kSnapshotFileName = QStringLiteral("VORDA_GOODSMST.sqlite");

    // `connect`: a libpq connection string or postgresql:// URI; raises AppError when libpq
    // cannot read it. `table`: one identifier, used exactly as written (quoted). A statement
    // waits at most `lockTimeoutMs` for a row another session holds (SET LOCAL in each
    // transaction: the server session keeps its own setting).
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
    void interruptCall(int attempt) override;
    bool isOpen() const override;

    qint32 countCodes(const QString& first, const QString& last) override;
    // One query read row by row (libpq's single-row mode) in a read transaction of its own:
    // the client never holds more than the current record. Another statement on this goods
    // master ends a walk under way (as if it had reached the end).
    std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) override;
    // Codes on a server are always valid text, and its rows have no place a walk could hand
    // out: a key is its text, its rowid never set.
    std::optional<GoodsPrices> find(const GoodsKey& key) override;
    StoreResult exchangePrices(const GoodsKey& key, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    StoreResult restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                              std::optional<qint32> backup9) override;
    // Inside a group: one statement for the whole set (its keys and prices as arrays), sent
    // with the savepoint around it in one round trip, and one look-up of the goods it did not
    // change. When the statement fails for one goods (a trigger, a constraint), the group goes
    // one store a goods, so that goods fails alone. Outside a group: one store after the other,
    // each committed on its own.
    std::vector<StoreResult> exchangeGroup(std::span<const ExchangeRequest> requests,
                                           const QString& newField,
                                           const QString& oldField) override;
    std::vector<StoreResult> restoreGroup(std::span<const RestoreRequest> requests) override;
    // One query for the whole set.
    std::vector<std::optional<GoodsPrices>> findGroup(std::span<const GoodsKey> keys) override;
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
    Failure classify(const Pg::Error& error) const;

    void requireOpen() const;
    // requireOpen(), and a walk under way given up so that the connection is free.
    void ready();
    void checkLayout();
    void exportTo(const QString& path);
    StoreResult whyUnchanged(const QString& code);
    // `newField` := `storeNew`, `oldField` := `storeOld` (a null array: empty), only while the
    // record holds `guardNew` and `guardOld` or already holds them exchanged, empty as 0.
    StoreResult store(const QString& code, const QString& newField, const QString& oldField,
                      const QByteArray& storeNew, const QByteArray& storeOld, qint32 guardNew,
                      qint32 guardOld);
    // One goods of a set-wide store: its code, what goes into the two fields (null: empty) and
    // what the record must hold for the store to change it.
    struct SetStore
    {
        QString code;
        QByteArray storeNew;
        QByteArray storeOld;
        qint32 guardNew;
        qint32 guardOld;
    };
    // The guarded stores of `stores` as one statement inside the open group; when it fails for
    // a goods, one store after the other. Results in the order of `stores`.
    std::vector<StoreResult> storeSet(const std::vector<SetStore>& stores, const QString& newField,
                                      const QString& oldField);
    // Lets the connection notice that the server has gone, when one of `results` failed
    // without the server's word, so that the failure is told as a lost connection.
    void noticeLostConnection(const std::vector<Pg::Result>& results);
    // The statement that bounds the wait for locks within the transaction it runs in.
    Pg::Statement lockTimeout() const;
    // Runs `statements` in one round trip: inside the open group, or else in a transaction of
    // their own (begun with the lock timeout, committed after them). Their results come back;
    // a transaction that cannot begin or commit raises AppError naming `what`.
    std::vector<Pg::Result> runInTransaction(const std::vector<Pg::Statement>& statements,
                                             const QString& what, Access access);
    // Runs one statement in a transaction as above; AppError naming `what` when it fails.
    Pg::Result runOne(const Pg::Statement& statement, const QString& what, Access access);
    // Ends a transaction a failure left open; never raises.
    void rollbackQuietly();
    [[noreturn]] void raiseEngineError(const Pg::Error& error, const QString& what, Access access);
    // The server's or libpq's text told in Japanese, the original after it.
    QString engineText(const Pg::Error& error) const;
    // The connection without secrets and the table, for Error::where.
    QString where() const;

    QString m_connectText;
    PgConnectString m_connect;
    QString m_table;
    int m_lockTimeoutMs;
    Pg::Connection m_db;
    // The connection writeSnapshot copies through while it runs, for interruptCall.
    std::mutex m_snapshotMutex;
    PostgresGoodsMaster* m_snapshotReader = nullptr;
    QString m_role;
    bool m_inGroup = false;
    // The server refused the set-wide statement as such (an unknown operator or type: the code
    // column is no text): the stores of this session go one by one.
    bool m_setWideRefused = false;
    // The exchange statement prepared inside the open group's transaction (empty: none). It is
    // given back before the transaction ends, so nothing stays on a pooled server connection.
    QByteArray m_groupStatement;
    // Gives back the group's prepared statement, also from a failed transaction.
    void deallocateGroupStatement();
    // The rows of the walk under way, and whether the walk began a transaction of its own.
    std::weak_ptr<Pg::RowReader> m_walk;
    bool m_walkOwnsTransaction = false;
};
