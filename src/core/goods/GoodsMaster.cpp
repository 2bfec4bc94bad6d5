// The goods master's batched walk where an engine has none of its own.
#include "GoodsMaster.h"

namespace {

// The walk in any order, a batch at a time, goods by goods.
class RecordBatchWalk : public GoodsBatchWalk
{
public:
    static constexpr int kBatchGoods = 4096;

    explicit RecordBatchWalk(std::unique_ptr<GoodsWalk> walk) : m_walk(std::move(walk)) {}

    int readers() const override { return 1; }

    bool next(std::span<GoodsSink* const> sinks) override
    {
        GoodsSink& sink = *sinks[0];
        // The first record was read when the walk was made; each next() reads the one after.
        for (int handed = 0; handed < kBatchGoods && !m_walk->atEnd(); ++handed) {
            if (m_started)
                m_walk->next();
            m_started = true;
            if (m_walk->atEnd())
                break;
            const GoodsRecord& goods = m_walk->current();
            const GoodsRow row{goods.key.bytes(),
                               goods.key.stored(),
                               {},
                               &goods.name,
                               goods.price10,
                               goods.price9,
                               goods.key.rowid().value_or(-1)};
            if (goods.unreadable.isEmpty())
                sink.add(row);
            else
                sink.addUnreadable(row, goods.unreadable);
        }
        return !m_walk->atEnd();
    }

private:
    std::unique_ptr<GoodsWalk> m_walk;
    bool m_started = false;
};

} // namespace

std::unique_ptr<GoodsBatchWalk> GoodsMaster::batchWalkAnyOrderFrom(const QString& firstCode)
{
    return std::make_unique<RecordBatchWalk>(walkAnyOrderFrom(firstCode));
}
