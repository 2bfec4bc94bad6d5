#include "CorrectionSearch.h"

#include "CodeOrder.h"
#include "EventPacer.h"
#include "goods/GoodsMaster.h"
#include "goods/ResultGridModel.h"
#include "platform/AppError.h"

#include <algorithm>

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

CorrectionSearch::CorrectionSearch(GoodsMaster& goods, ResultGridModel& stg, qint32 useUnitPrice,
                                   SearchState& state)
    : m_goods(goods), m_stg(stg), m_useUnitPrice(useUnitPrice), m_state(state)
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
    m_state.codeBytes.clear();
    if (beforeWalk)
        beforeWalk();

    const PriceRoles roles = PriceRoles::forUseUnitPrice(m_useUnitPrice);
    EventPacer events(handleEvents, eventIntervalMs);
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
    CodeOrder codes;
    QByteArray stopCode; // the first such goods in code order
    QString stopMessage;
    try {
        for (auto walk = m_goods.walkAnyOrderFrom(kFirstCode); !walk->atEnd(); walk->next()) {
            const GoodsRecord& goods = walk->current();
            if (!goods.unreadable.isEmpty()) {
                const QByteArray code = CodeOrder::storedBytes(goods);
                if (stopMessage.isEmpty() || code < stopCode) {
                    stopCode = code;
                    stopMessage = goods.unreadable;
                }
                continue;
            }
            visit(goods, roles);
            codes.append(goods);
            events.tick();
            updateProgress(m_state.searchRow);
            ++m_state.searchRow;
            m_stg.setGridRowCount(m_stg.gridRowCount() + 1);
        }
    } catch (...) {
        // The engine failed part-way: the goods read so far stay listed, in code order.
        putInCodeOrder(codes);
        keepFirstRows(codes.size());
        m_stg.publishRows();
        throw;
    }
    events.now();
    putInCodeOrder(codes); // also drops the spare row
    if (!stopMessage.isEmpty()) {
        const int kept = codes.countBefore(stopCode);
        keepFirstRows(kept);
        updateProgress(kept); // the goods before it were read in full
        m_stg.publishRows();
        throw AppError(stopMessage);
    }
    m_stg.publishRows();
    m_goods.close();
}

void CorrectionSearch::putInCodeOrder(const CodeOrder& codes)
{
    m_stg.setGridRowCount(codes.size() + 1);
    std::vector<int> order = codes.sortedPositions();
    if (order.empty())
        return;
    QHash<qint32, QByteArray> codeBytes;
    for (int& from : order) {
        ++from; // grid rows count from 1
        const qint32 to = qint32(&from - order.data()) + 1;
        if (!m_state.codeBytes.isEmpty() && m_state.codeBytes.contains(from))
            codeBytes.insert(to, m_state.codeBytes.value(from));
    }
    m_stg.reorderRows(order);
    m_state.codeBytes = std::move(codeBytes);
}

void CorrectionSearch::keepFirstRows(int visited)
{
    // As a walk in code order leaves things when it stops after `visited` goods: their rows
    // (the grid keeps at least its design size) and the row being filled.
    m_stg.setGridRowCount(visited + 1);
    m_stg.setGridRowCount(std::max(visited + 1, int(ResultGridModel::kDesignRowCount)));
    m_state.searchRow = std::max(visited, 1);
    m_state.targetCount = 0;
    for (int row = 1; row <= visited; ++row)
        m_state.targetCount += m_stg.isTarget(row) ? 1 : 0;
    m_state.codeBytes.removeIf([visited](const auto& entry) { return entry.key() > visited; });
    if (visited == 0) {
        m_state.newPriceField.clear();
        m_state.oldPriceField.clear();
    }
}

void CorrectionSearch::visit(const GoodsRecord& goods, const PriceRoles& roles)
{
    if (m_state.newPriceField.isEmpty()) {
        m_state.newPriceField = roles.newPriceField;
        m_state.oldPriceField = roles.oldPriceField;
    }
    const qint32 newPrice = roles.newPrice(goods);
    const qint32 oldPrice = roles.oldPrice(goods);
    const bool target = newPrice < oldPrice;
    if (target)
        ++m_state.targetCount;
    m_stg.setGoodsRow(m_state.searchRow, goods.code, goods.name, newPrice, oldPrice, target);
    if (!goods.codeBytes.isEmpty())
        m_state.codeBytes.insert(m_state.searchRow, goods.codeBytes);
}
