// The correction search's walk over the goods master.
#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// A goods code in the goods master's primary-index order: every text (byte by byte) before
// every blob (byte by byte); the stored bytes behind one byte for the storage class.
QByteArray codeOrderKey(bool isBlob, QByteArrayView bytes)
{
    return QByteArray(1, isBlob ? '\1' : '\0').append(bytes);
}

QByteArray codeOrderKey(const GoodsRecord& goods)
{
    return goods.key.orderKey();
}

} // namespace

PriceRoles PriceRoles::forUseUnitPrice(qint32 useUnitPrice)
{
    if (useUnitPrice == 0)
        return {GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field};
    return {GoodsMaster::kPrice9Field, GoodsMaster::kPrice10Field};
}

qint32 PriceRoles::newPrice(const GoodsRecord& goods) const
{
    return newPriceField == GoodsMaster::kPrice10Field ? goods.price10 : goods.price9;
}

qint32 PriceRoles::oldPrice(const GoodsRecord& goods) const
{
    return oldPriceField == GoodsMaster::kPrice10Field ? goods.price10 : goods.price9;
}

CorrectionSearch::CorrectionSearch(GoodsMaster& goods, qint32 useUnitPrice, SearchState& state)
    : m_goods(goods), m_useUnitPrice(useUnitPrice), m_state(state)
{
}

qint64 CorrectionSearch::progressPercent(qint64 visited, qint64 counted)
{
    return counted == 0 ? 100 : visited * 100 / counted;
}

QString CorrectionSearch::progressCaption(qint64 visited, qint64 counted)
{
    return QStringLiteral("進捗状況 %1 %").arg(progressPercent(visited, counted));
}

void CorrectionSearch::run()
{
    m_goods.open();
    const qint32 counted = m_goods.countCodes(kFirstCode, kLastCountedCode);
    m_state.searchRow = 1;
    m_state.targetCount = 0;
    m_state.results.clear();
    if (beforeWalk)
        beforeWalk();

    const PriceRoles roles = PriceRoles::forUseUnitPrice(m_useUnitPrice);
    qint64 shownPercent = -1; // the label keeps its design caption until the first goods
    const auto updateProgress = [&](qint64 visited) {
        const qint64 percent = progressPercent(visited, counted);
        if (percent != shownPercent && showProgress) {
            showProgress(progressCaption(visited, counted));
            shownPercent = percent;
        }
    };

    // The goods are read in the order that is cheapest for the goods master and each gets the
    // next row; the rows are then put in code order. What is listed, marked, counted and shown
    // is what a walk in code order gives: the progress counts the goods read, and a goods that
    // cannot be read stops the search where the walk in code order would have reached it.
    QByteArray stopCode; // the first such goods in code order
    QString stopMessage;
    try {
        for (auto walk = m_goods.walkAnyOrderFrom(kFirstCode); !walk->atEnd(); walk->next()) {
            const GoodsRecord& goods = walk->current();
            if (!goods.unreadable.isEmpty()) {
                const QByteArray code = codeOrderKey(goods);
                if (stopMessage.isEmpty() || code < stopCode) {
                    stopCode = code;
                    stopMessage = goods.unreadable;
                }
                continue;
            }
            visit(goods, roles);
            updateProgress(m_state.searchRow);
            ++m_state.searchRow;
        }
    } catch (...) {
        // The engine failed part-way: the goods read so far stay listed, in code order.
        putInCodeOrder();
        keepFirstRows(m_state.results.size());
        throw;
    }
    putInCodeOrder();
    if (!stopMessage.isEmpty()) {
        const int kept = countBefore(stopCode);
        keepFirstRows(kept);
        updateProgress(kept); // the goods before it were read in full
        throw AppError(stopMessage);
    }
    m_goods.close();
}

void CorrectionSearch::visit(const GoodsRecord& goods, const PriceRoles& roles)
{
    if (m_state.newPriceField.isEmpty()) {
        m_state.newPriceField = roles.newPriceField;
        m_state.oldPriceField = roles.oldPriceField;
    }
    const qint32 newPrice = roles.newPrice(goods);
    const qint32 oldPrice = roles.oldPrice(goods);
    const bool target = roles.isTarget(goods);
    if (target)
        ++m_state.targetCount;
    m_state.results.append(goods, newPrice, oldPrice, target);
}

void CorrectionSearch::putInCodeOrder()
{
    SearchResults& results = m_state.results;
    const auto less = [&results](int a, int b) {
        if (results.codeIsBlob(a) != results.codeIsBlob(b))
            return results.codeIsBlob(b);
        return results.codeBytes(a) < results.codeBytes(b);
    };
    bool sorted = true;
    for (int i = 1; i < results.size() && sorted; ++i)
        sorted = !less(i, i - 1);
    if (sorted)
        return; // one pass when the goods master stores its goods in code order

    // Sorted on a compact array, not on the codes in their text blocks (a cache miss a
    // comparison): the first 16 bytes of each code as two integers, zero-filled, whose order is
    // the codes' own; only codes that share those bytes are compared in full. 24 bytes a goods,
    // freed before the rows move.
    struct Key
    {
        quint64 high;
        quint64 low;
        int row;
        quint32 isBlob;
    };
    std::vector<Key> keys(size_t(results.size()));
    for (int i = 0; i < results.size(); ++i) {
        const QByteArrayView bytes = results.codeBytes(i);
        uchar prefix[16] = {};
        std::memcpy(prefix, bytes.data(), size_t(std::min<qsizetype>(bytes.size(), 16)));
        keys[size_t(i)] = {qFromBigEndian<quint64>(prefix), qFromBigEndian<quint64>(prefix + 8), i,
                           results.codeIsBlob(i) ? 1u : 0u};
    }
    std::sort(keys.begin(), keys.end(), [&less](const Key& a, const Key& b) {
        if (a.isBlob != b.isBlob)
            return a.isBlob < b.isBlob;
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        if (less(a.row, b.row))
            return true;
        // Equal codes keep the order they were read in.
        return !less(b.row, a.row) && a.row < b.row;
    });
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].row;
    std::vector<Key>().swap(keys);
    results.reorder(std::move(order));
}

int CorrectionSearch::countBefore(const QByteArray& code) const
{
    const SearchResults& results = m_state.results;
    int low = 0;
    int high = results.size();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (codeOrderKey(results.codeIsBlob(middle), results.codeBytes(middle)) < code)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void CorrectionSearch::keepFirstRows(int visited)
{
    // As a walk in code order leaves things when it stops after `visited` goods.
    m_state.results.truncate(visited);
    m_state.searchRow = std::max(visited, 1);
    m_state.targetCount = m_state.results.targetCount();
    if (visited == 0) {
        m_state.newPriceField.clear();
        m_state.oldPriceField.clear();
    }
}
