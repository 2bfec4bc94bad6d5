// The correction search's walk over the goods master.
#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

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
    m_newIsPrice10 = roles.newPriceField == GoodsMaster::kPrice10Field;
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
    // The roles' fields settled once, not compared as names for every goods.
    const qint32 newPrice = m_newIsPrice10 ? goods.price10 : goods.price9;
    const qint32 oldPrice = m_newIsPrice10 ? goods.price9 : goods.price10;
    const bool target = newPrice < oldPrice; // PriceRoles::isTarget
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
    // comparison): the first 12 bytes of each code as two integers, zero-filled, whose order is
    // the codes' own; only codes that share those bytes are compared in full (codes of 12 bytes
    // or less never are). 16 bytes a goods, not zero-filled first: at a million goods this
    // array, beside the rows, is the search's peak memory.
    struct Key
    {
        quint64 high;
        quint32 low;
        quint32 row;
    };
    static_assert(sizeof(Key) == 16);
    const size_t rows = size_t(results.size());
    std::unique_ptr<Key[]> keys = std::make_unique_for_overwrite<Key[]>(rows);
    // Texts first, blobs after them (rare: most masters have none).
    size_t texts = 0;
    size_t blobs = rows;
    for (int i = 0; i < results.size(); ++i) {
        const QByteArrayView bytes = results.codeBytes(i);
        uchar prefix[12] = {};
        std::memcpy(prefix, bytes.data(), size_t(std::min<qsizetype>(bytes.size(), 12)));
        const Key key{qFromBigEndian<quint64>(prefix), qFromBigEndian<quint32>(prefix + 8),
                      quint32(i)};
        keys[results.codeIsBlob(i) ? --blobs : texts++] = key;
    }
    std::reverse(keys.get() + blobs, keys.get() + rows); // back into the order they were read
    const auto byCode = [&less](const Key& a, const Key& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        const int rowA = int(a.row);
        const int rowB = int(b.row);
        if (less(rowA, rowB))
            return true;
        // Equal codes keep the order they were read in.
        return !less(rowB, rowA) && rowA < rowB;
    };
    std::sort(keys.get(), keys.get() + texts, byCode);
    std::sort(keys.get() + texts, keys.get() + rows, byCode);
    std::vector<int> order(rows);
    for (size_t i = 0; i < rows; ++i)
        order[i] = int(keys[i].row);
    keys.reset();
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
