// The POS goods master behind the database alias "VORDA": what the search and the exchange
// need of it, whatever engine holds it.
#pragma once

#include "goods/GoodsKey.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

struct GoodsRecord
{
    QString code;   // "商品コード" as shown
    QString name;   // "商品名"
    qint32 price10; // "金額１０"; an empty field reads as 0
    qint32 price9;  // "金額９"; an empty field reads as 0
    // Where the record lies: its code as stored and, from a walk in storage order of an engine
    // that says so (SQLite's rowid), where the exchange finds it without a look-up of its code.
    GoodsKey key;
    // Set only by a walk in any order, for a record whose prices cannot be read: the message
    // a walk in code order raises on reaching it.
    QString unreadable;
};

struct GoodsPrices
{
    qint32 price10;
    qint32 price9;
};

// Forward-only walk in primary-index order (byte order of the code text); holds no record
// beyond the current one.
class GoodsWalk
{
public:
    virtual ~GoodsWalk() = default;
    virtual bool atEnd() const = 0;
    virtual const GoodsRecord& current() const = 0;
    // Raises AppError when the next record cannot be read, e.g. a price that is not a
    // 32-bit integer (the message names the goods code and the field); the current record
    // stays the last one read in full.
    virtual void next() = 0;
};

// One goods as a batched walk hands it over: views of the engine's own buffers, valid only
// during the call that hands it over.
struct GoodsRow
{
    QByteArrayView code; // as stored
    GoodsKey::Stored stored;
    // "商品名" as UTF-8, decoded as QString::fromUtf8 decodes it; or, when `nameText` is set,
    // that text.
    QByteArrayView name;
    const QString* nameText = nullptr;
    qint32 price10; // an empty field reads as 0
    qint32 price9;
    qint64 rowid = -1; // where the record lies (see GoodsRecord::key); -1: not said
};

// Where one reader of a batched walk puts the goods it reads: called on that reader's thread
// only, one goods after the other in the order of its stretch.
class GoodsSink
{
public:
    virtual ~GoodsSink() = default;
    virtual void add(const GoodsRow& goods) = 0;
    // A record whose prices cannot be read (its prices read as 0): `message` is what a walk in
    // code order raises on reaching it.
    virtual void addUnreadable(const GoodsRow& goods, const QString& message) = 0;
};

// A walk in any order (see GoodsMaster::walkAnyOrderFrom) that hands out its goods in batches
// of some thousands, each straight into the caller's storage, and may read on several threads
// at once: each reader reads its own stretch of the storage order, the stretches one after the
// other.
class GoodsBatchWalk
{
public:
    virtual ~GoodsBatchWalk() = default;
    virtual int readers() const = 0;
    // Reads the next batch of each reader into sinks[reader] (readers() of them); false once
    // every reader has reached its end. Raises AppError when a reader fails; the goods handed
    // out then are those of a walk in storage order up to where it failed: every goods of the
    // readers before failedReader(), that one's up to its failure, and the goods handed to the
    // readers after it are to be dropped.
    virtual bool next(std::span<GoodsSink* const> sinks) = 0;
    virtual int failedReader() const { return 0; }
};

enum class StoreResult {
    Exchanged, // the record now holds the exchanged prices (also when it already did)
    NotFound,  // no record has the code
    Failed     // the store failed, or the record no longer holds the prices shown; unchanged
};

// One goods of a group's exchange: the prices the list shows, to be stored exchanged.
struct ExchangeRequest
{
    GoodsKey key;
    qint32 shownNew;
    qint32 shownOld;
};

// One goods of a group's restore: the prices its backup holds, an empty optional an empty field.
struct RestoreRequest
{
    GoodsKey key;
    std::optional<qint32> backup10;
    std::optional<qint32> backup9;
};

class GoodsMaster
{
public:
    static inline const QString kCodeField = QStringLiteral("商品コード");
    static inline const QString kNameField = QStringLiteral("商品名");
    static inline const QString kPrice10Field = QStringLiteral("金額１０");
    static inline const QString kPrice9Field = QStringLiteral("金額９");

    virtual ~GoodsMaster() = default;

    // Opens the table read-write; never creates anything. Raises AppError (missing file,
    // table or field, engine errors) with a message naming what is wrong.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Number of goods whose code, compared as text, lies from `first` to `last` inclusive.
    virtual qint32 countCodes(const QString& first, const QString& last) = 0;
    // Positions at the first goods whose code is >= `firstCode`, no upper bound.
    virtual std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) = 0;
    // The same goods in whatever order reads them fastest (the file's storage order); the
    // caller puts them in code order. A record whose prices cannot be read is handed out with
    // GoodsRecord::unreadable set, so that the caller can stop where a walk in code order
    // would. By default the walk in code order, which raises there itself.
    virtual std::unique_ptr<GoodsWalk> walkAnyOrderFrom(const QString& firstCode)
    {
        return walkFrom(firstCode);
    }
    // The same walk in batches. By default the walk above, one reader, each batch read goods
    // by goods (a server's rows stream anyway).
    virtual std::unique_ptr<GoodsBatchWalk> batchWalkAnyOrderFrom(const QString& firstCode);
    // Exact lookup of a goods (by its text, or by the stored bytes and storage class of a code
    // its text cannot address).
    virtual std::optional<GoodsPrices> find(const GoodsKey& key) = 0;
    // Exchanges a record's prices in one statement: `newField` := `shownOld`, `oldField` :=
    // `shownNew`, only while the record holds the two prices shown (`newField` = `shownNew`,
    // `oldField` = `shownOld`) or already holds them exchanged; an empty field counts as
    // holding 0. Outside a group the statement is committed on its own. Failed is for a record
    // this one store could not change; an error of the whole goods master (locked by another
    // program, read-only, disk full, I/O error, damaged file) raises AppError with the
    // engine's message instead, since no other record could be changed either.
    // The key's rowid is a hint: the record is first looked for there, the code and the prices
    // still checked; where it no longer is, it is found by its code.
    virtual StoreResult exchangePrices(const GoodsKey& key, const QString& newField,
                                       const QString& oldField, qint32 shownNew,
                                       qint32 shownOld) = 0;
    // Puts back the prices a backup holds: "金額１０" := `backup10`, "金額９" := `backup9`, an
    // empty optional storing an empty field. Guarded as the exchange: only while the record
    // holds them exchanged, or already holds them, an empty field counting as 0 on both sides.
    virtual StoreResult restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                                      std::optional<qint32> backup9) = 0;

    // The same stores for many goods at once, one result for each request in its order: what
    // exchangePrices() or restorePrices() would give each. An engine may send them together
    // (one round trip to a server, however many goods), but each goods keeps its own result:
    // one a store refuses fails alone and the others go on. AppError as the single stores. By
    // default one store after the other.
    virtual std::vector<StoreResult> exchangeGroup(std::span<const ExchangeRequest> requests,
                                                   const QString& newField, const QString& oldField)
    {
        std::vector<StoreResult> results;
        results.reserve(requests.size());
        for (const ExchangeRequest& request : requests)
            results.push_back(exchangePrices(request.key, newField, oldField, request.shownNew,
                                             request.shownOld));
        return results;
    }
    virtual std::vector<StoreResult> restoreGroup(std::span<const RestoreRequest> requests)
    {
        std::vector<StoreResult> results;
        results.reserve(requests.size());
        for (const RestoreRequest& request : requests)
            results.push_back(restorePrices(request.key, request.backup10, request.backup9));
        return results;
    }
    // find() for many goods at once, one answer for each key in its order.
    virtual std::vector<std::optional<GoodsPrices>> findGroup(std::span<const GoodsKey> keys)
    {
        std::vector<std::optional<GoodsPrices>> found;
        found.reserve(keys.size());
        for (const GoodsKey& key : keys)
            found.push_back(find(key));
        return found;
    }

    // A group of stores committed together: every store between beginGroup() and
    // commitGroup() becomes durable at once, or not at all. Each raises AppError with the
    // engine's message when the engine refuses (a lock held past the wait, an I/O error).
    virtual void beginGroup() = 0;
    virtual void commitGroup() = 0;
    // Drops the open group's stores; never raises (a group the engine already ended is fine).
    virtual void rollbackGroup() = 0;
    // The memory, in bytes, this process holds for the open group until it ends: the embedded
    // engine keeps every page the group changed in its cache. 0 for an engine that keeps a
    // group's changes on its own side (a server).
    virtual qint64 openGroupBytes() const { return 0; }

    // Raises AppError naming the cause when the goods master cannot be written now (a
    // read-only file or folder, a full disk, a lock held past the wait): takes the engine's
    // write lock, makes a write that changes nothing and gives both back.
    virtual void checkWritable() = 0;

    // Asks the call under way on another thread to give up, so that it raises AppError soon:
    // attempt 1 by the engine's own cancel, attempt 2 as firmly as the engine can (a server's
    // connection is broken). Safe from any thread while this object lives and is not being
    // opened or closed. A call blocked where the engine cannot reach it goes on.
    virtual void interruptCall(int attempt) { Q_UNUSED(attempt); }

    // Adds to a backup folder what the goods data files there do not hold of this goods master
    // (a server's table) and tells whether it added a file; raises AppError when it cannot, so
    // that no price changes without it. The embedded engine's file is among the data files:
    // nothing to add.
    virtual bool writeSnapshot(const QString& backupFolder)
    {
        Q_UNUSED(backupFolder);
        return false;
    }
};
