// A goods master whose every call is timed and bounded by a CallWatch: the one the run uses. The
// watch's canceller is this engine's interruptCall while this object lives; a call the watch
// cancelled raises AppError with the bound as its cause, the engine's text after it.
#pragma once

#include "goods/GoodsMaster.h"
#include "job/CallWatch.h"

class WatchedGoodsMaster : public GoodsMaster
{
public:
    WatchedGoodsMaster(std::unique_ptr<GoodsMaster> engine, CallWatch& watch);
    ~WatchedGoodsMaster() override;

    void open() override;
    void close() override;
    void interruptCall(int attempt) override;
    bool isOpen() const override;
    qint32 countCodes(const QString& first, const QString& last) override;
    std::unique_ptr<GoodsWalk> walkFrom(const QString& firstCode) override;
    std::unique_ptr<GoodsWalk> walkAnyOrderFrom(const QString& firstCode) override;
    std::unique_ptr<GoodsBatchWalk> batchWalkAnyOrderFrom(const QString& firstCode) override;
    std::optional<GoodsPrices> find(const GoodsKey& key) override;
    StoreResult exchangePrices(const GoodsKey& key, const QString& newField,
                               const QString& oldField, qint32 shownNew, qint32 shownOld) override;
    StoreResult restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                              std::optional<qint32> backup9) override;
    std::vector<StoreResult> exchangeGroup(std::span<const ExchangeRequest> requests,
                                           const QString& newField,
                                           const QString& oldField) override;
    std::vector<StoreResult> restoreGroup(std::span<const RestoreRequest> requests) override;
    std::vector<std::optional<GoodsPrices>> findGroup(std::span<const GoodsKey> keys) override;
    void beginGroup() override;
    void commitGroup() override;
    void rollbackGroup() override;
    // A look at this process's own memory, no call to the engine: not watched.
    qint64 openGroupBytes() const override { return m_engine->openGroupBytes(); }
    void checkWritable() override;
    bool writeSnapshot(const QString& backupFolder) override;

private:
    std::unique_ptr<GoodsWalk> watched(std::unique_ptr<GoodsWalk> walk);

    std::unique_ptr<GoodsMaster> m_engine;
    CallWatch& m_watch;
};
