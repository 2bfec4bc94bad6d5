#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "goods/ResultGridModel.h"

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
    qint64 shownPercent = -1; // the label keeps its design caption until the first goods
    const auto updateProgress = [&] {
        const qint64 percent = progressPercent(m_state.searchRow, counted);
        if (percent != shownPercent && showProgress) {
            showProgress(progressCaption(m_state.searchRow, counted));
            shownPercent = percent;
        }
    };
    for (auto walk = m_goods.walkFrom(kFirstCode); !walk->atEnd();) {
        visit(walk->current(), roles);
        try {
            walk->next();
        } catch (...) {
            // The goods just visited was read in full: the label counts it before the error
            // stops the walk.
            updateProgress();
            throw;
        }
        if (handleEvents)
            handleEvents();
        updateProgress();
        ++m_state.searchRow;
        m_stg.setGridRowCount(m_stg.gridRowCount() + 1);
    }
    m_stg.setGridRowCount(m_stg.gridRowCount() - 1); // the spare row goes
    m_stg.publishRows();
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
    const bool target = newPrice < oldPrice;
    if (target)
        ++m_state.targetCount;
    m_stg.setGoodsRow(m_state.searchRow, goods.code, goods.name, newPrice, oldPrice, target);
    if (!goods.codeBytes.isEmpty())
        m_state.codeBytes.insert(m_state.searchRow, goods.codeBytes);
}
