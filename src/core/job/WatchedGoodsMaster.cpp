// A goods master whose every call is timed.
#include "WatchedGoodsMaster.h"

namespace {

class WatchedWalk : public GoodsWalk
{
public:
    WatchedWalk(std::unique_ptr<GoodsWalk> walk, CallWatch& watch)
        : m_walk(std::move(walk)), m_watch(watch)
    {
    }
    bool atEnd() const override { return m_walk->atEnd(); }
    const GoodsRecord& current() const override { return m_walk->current(); }
    void next() override
    {
        CallWatch::Call call(m_watch);
        m_walk->next();
    }

private:
    std::unique_ptr<GoodsWalk> m_walk;
    CallWatch& m_watch;
};

} // namespace

WatchedGoodsMaster::WatchedGoodsMaster(std::unique_ptr<GoodsMaster> engine, CallWatch& watch)
    : m_engine(std::move(engine)), m_watch(watch)
{
}

WatchedGoodsMaster::~WatchedGoodsMaster() = default;

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::watched(std::unique_ptr<GoodsWalk> walk)
{
    return std::make_unique<WatchedWalk>(std::move(walk), m_watch);
}

void WatchedGoodsMaster::open()
{
    CallWatch::Call call(m_watch);
    m_engine->open();
}

void WatchedGoodsMaster::close()
{
    CallWatch::Call call(m_watch);
    m_engine->close();
}

bool WatchedGoodsMaster::isOpen() const
{
    return m_engine->isOpen();
}

qint32 WatchedGoodsMaster::countCodes(const QString& first, const QString& last)
{
    CallWatch::Call call(m_watch);
    return m_engine->countCodes(first, last);
}

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::walkFrom(const QString& firstCode)
{
    CallWatch::Call call(m_watch);
    return watched(m_engine->walkFrom(firstCode));
}

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::walkAnyOrderFrom(const QString& firstCode)
{
    CallWatch::Call call(m_watch);
    return watched(m_engine->walkAnyOrderFrom(firstCode));
}

std::optional<GoodsPrices> WatchedGoodsMaster::find(const GoodsKey& key)
{
    CallWatch::Call call(m_watch);
    return m_engine->find(key);
}

StoreResult WatchedGoodsMaster::exchangePrices(const GoodsKey& key, const QString& newField,
                                               const QString& oldField, qint32 shownNew,
                                               qint32 shownOld)
{
    CallWatch::Call call(m_watch);
    return m_engine->exchangePrices(key, newField, oldField, shownNew, shownOld);
}

StoreResult WatchedGoodsMaster::restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                                              std::optional<qint32> backup9)
{
    CallWatch::Call call(m_watch);
    return m_engine->restorePrices(key, backup10, backup9);
}

// A group's stores are one call: one wait, however many goods.
std::vector<StoreResult>
WatchedGoodsMaster::exchangeGroup(std::span<const ExchangeRequest> requests,
                                  const QString& newField, const QString& oldField)
{
    CallWatch::Call call(m_watch);
    return m_engine->exchangeGroup(requests, newField, oldField);
}

std::vector<StoreResult> WatchedGoodsMaster::restoreGroup(std::span<const RestoreRequest> requests)
{
    CallWatch::Call call(m_watch);
    return m_engine->restoreGroup(requests);
}

std::vector<std::optional<GoodsPrices>>
WatchedGoodsMaster::findGroup(std::span<const GoodsKey> keys)
{
    CallWatch::Call call(m_watch);
    return m_engine->findGroup(keys);
}

void WatchedGoodsMaster::beginGroup()
{
    CallWatch::Call call(m_watch);
    m_engine->beginGroup();
}

void WatchedGoodsMaster::commitGroup()
{
    CallWatch::Call call(m_watch);
    m_engine->commitGroup();
}

void WatchedGoodsMaster::rollbackGroup()
{
    CallWatch::Call call(m_watch);
    m_engine->rollbackGroup();
}

void WatchedGoodsMaster::checkWritable()
{
    CallWatch::Call call(m_watch);
    m_engine->checkWritable();
}

bool WatchedGoodsMaster::writeSnapshot(const QString& backupFolder)
{
    CallWatch::Call call(m_watch);
    return m_engine->writeSnapshot(backupFolder);
}
