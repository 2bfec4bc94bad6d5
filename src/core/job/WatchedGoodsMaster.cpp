// A goods master whose every call is timed and bounded.
#include "WatchedGoodsMaster.h"

#include "platform/AppError.h"

#include <algorithm>
#include <type_traits>

namespace {

// Runs one call of the goods master under the watch: a call the watch cancelled ends with the
// bound as its cause, also when the engine answered the cancel with a store that failed.
template <typename Call> auto bounded(CallWatch& watch, Call&& call) -> decltype(call())
{
    // Declared ahead of the try block, so it is still alive when the catch block and the last
    // throw ask the watch whether this call was cancelled.
    CallWatch::Call watched(watch);
    try {
        // The branch is picked at compile time from the call's result type. Store results need
        // their own branches because a store can report its failure as a value, without raising
        // anything.
        if constexpr (std::is_same_v<decltype(call()), StoreResult>) {
            const StoreResult result = call();
            if (result != StoreResult::Failed || !watch.cancelled())
                return result;
        } else if constexpr (std::is_same_v<decltype(call()), std::vector<StoreResult>>) {
            // One Failed among the results is enough to raise once the watch has cancelled: of
            // 1024 stores with a single Failed, the whole vector is dropped for the overdue error.
            // With no Failed in it, or with no cancel, the vector goes back as it came.
            std::vector<StoreResult> results = call();
            if (!watch.cancelled() ||
                std::find(results.begin(), results.end(), StoreResult::Failed) == results.end())
                return results;
        } else {
            // Also serves calls that return void, such as open() or commitGroup(). A call that
            // finished is taken at its word, even if the cancel came at the last moment.
            return call();
        }
    } catch (const AppError& error) {
        // The engine's own error is handed to overdue(), which builds the error raised in its
        // place. Without a cancel the same exception travels on unchanged.
        if (watch.cancelled())
            throw AppError(watch.overdue(error.error()));
        throw;
    }
    // A store that failed because it was cancelled: the run stops there.
    throw AppError(watch.overdue(Error{Error::Kind::Unreachable, {}, {}}));
}

// A walk goes on reading after the call that made it has returned, so each step is a bounded call
// of its own. The watch is held by reference and must outlive the walk.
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
        bounded(m_watch, [this] { m_walk->next(); });
    }

private:
    std::unique_ptr<GoodsWalk> m_walk;
    CallWatch& m_watch;
};

// A batch is one call: the bound covers the batch, and the watch's lock and clock are taken
// once for some thousands of goods, not for each.
class WatchedBatchWalk : public GoodsBatchWalk
{
public:
    WatchedBatchWalk(std::unique_ptr<GoodsBatchWalk> walk, CallWatch& watch)
        : m_walk(std::move(walk)), m_watch(watch)
    {
    }
    int readers() const override { return m_walk->readers(); }
    bool next(std::span<GoodsSink* const> sinks) override
    {
        return bounded(m_watch, [&] { return m_walk->next(sinks); });
    }
    int failedReader() const override { return m_walk->failedReader(); }

private:
    std::unique_ptr<GoodsBatchWalk> m_walk;
    CallWatch& m_watch;
};

} // namespace

WatchedGoodsMaster::WatchedGoodsMaster(std::unique_ptr<GoodsMaster> engine, CallWatch& watch)
    : m_engine(std::move(engine)), m_watch(watch)
{
    GoodsMaster* const engineCalled = m_engine.get();
    // The canceller goes straight to the engine. The captured pointer stays good as long as
    // m_engine owns the engine, which is why the destructor takes the canceller back.
    m_watch.setCanceller([engineCalled](int attempt) { engineCalled->interruptCall(attempt); });
}

WatchedGoodsMaster::~WatchedGoodsMaster()
{
    // The destructor's body runs before the members are freed, so the watch, which lives outside
    // this object, lets go of the engine pointer while the engine still exists.
    m_watch.setCanceller({});
}

void WatchedGoodsMaster::interruptCall(int attempt)
{
    // Not run through bounded(): this is what ends a call, not one to be timed.
    m_engine->interruptCall(attempt);
}

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::watched(std::unique_ptr<GoodsWalk> walk)
{
    return std::make_unique<WatchedWalk>(std::move(walk), m_watch);
}

void WatchedGoodsMaster::open()
{
    bounded(m_watch, [&] { m_engine->open(); });
}

void WatchedGoodsMaster::close()
{
    bounded(m_watch, [&] { m_engine->close(); });
}

bool WatchedGoodsMaster::isOpen() const
{
    return m_engine->isOpen();
}

qint32 WatchedGoodsMaster::countCodes(const QString& first, const QString& last)
{
    return bounded(m_watch, [&] { return m_engine->countCodes(first, last); });
}

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::walkFrom(const QString& firstCode)
{
    // Making the walk is one bounded call, and each next() on the wrapper is another.
    return bounded(m_watch, [&] { return watched(m_engine->walkFrom(firstCode)); });
}

std::unique_ptr<GoodsWalk> WatchedGoodsMaster::walkAnyOrderFrom(const QString& firstCode)
{
    return bounded(m_watch, [&] { return watched(m_engine->walkAnyOrderFrom(firstCode)); });
}

std::unique_ptr<GoodsBatchWalk> WatchedGoodsMaster::batchWalkAnyOrderFrom(const QString& firstCode)
{
    return bounded(m_watch, [&]() -> std::unique_ptr<GoodsBatchWalk> {
        return std::make_unique<WatchedBatchWalk>(m_engine->batchWalkAnyOrderFrom(firstCode),
                                                  m_watch);
    });
}

std::optional<GoodsPrices> WatchedGoodsMaster::find(const GoodsKey& key)
{
    return bounded(m_watch, [&] { return m_engine->find(key); });
}

StoreResult WatchedGoodsMaster::exchangePrices(const GoodsKey& key, const QString& newField,
                                               const QString& oldField, qint32 shownNew,
                                               qint32 shownOld)
{
    return bounded(m_watch, [&] {
        // A caller sees Failed only for a store that the watch did not cancel; a cancelled one
        // arrives as AppError.
        return m_engine->exchangePrices(key, newField, oldField, shownNew, shownOld);
    });
}

StoreResult WatchedGoodsMaster::restorePrices(const GoodsKey& key, std::optional<qint32> backup10,
                                              std::optional<qint32> backup9)
{
    return bounded(m_watch, [&] { return m_engine->restorePrices(key, backup10, backup9); });
}

// A group's stores are one call: one wait, however many goods.
std::vector<StoreResult>
WatchedGoodsMaster::exchangeGroup(std::span<const ExchangeRequest> requests,
                                  const QString& newField, const QString& oldField)
{
    return bounded(m_watch, [&] { return m_engine->exchangeGroup(requests, newField, oldField); });
}

std::vector<StoreResult> WatchedGoodsMaster::restoreGroup(std::span<const RestoreRequest> requests)
{
    return bounded(m_watch, [&] { return m_engine->restoreGroup(requests); });
}

std::vector<std::optional<GoodsPrices>>
WatchedGoodsMaster::findGroup(std::span<const GoodsKey> keys)
{
    return bounded(m_watch, [&] { return m_engine->findGroup(keys); });
}

void WatchedGoodsMaster::beginGroup()
{
    bounded(m_watch, [&] { m_engine->beginGroup(); });
}

void WatchedGoodsMaster::commitGroup()
{
    // StoreGroup marks itself ended only after this returns, so an AppError from here leaves the
    // group to the rollback in its destructor.
    bounded(m_watch, [&] { m_engine->commitGroup(); });
}

void WatchedGoodsMaster::rollbackGroup()
{
    bounded(m_watch, [&] { m_engine->rollbackGroup(); });
}

void WatchedGoodsMaster::checkWritable()
{
    bounded(m_watch, [&] { m_engine->checkWritable(); });
}

bool WatchedGoodsMaster::writeSnapshot(const QString& backupFolder)
{
    return bounded(m_watch, [&] { return m_engine->writeSnapshot(backupFolder); });
}
