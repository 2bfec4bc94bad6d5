#include "PriceExchange.h"

#include "CorrectionSearch.h"
#include "SearchResults.h"

#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <numeric>

PriceExchange::PriceExchange(const SearchResults& results, GoodsMaster& goods, LogOutPut& log,
                             const QString& newPriceField, const QString& oldPriceField)
    : m_results(results), m_goods(goods), m_log(log), m_newPriceField(newPriceField),
      m_oldPriceField(oldPriceField), m_line(newPriceField, oldPriceField),
      m_notFoundTail(Cp932::encode(QStringLiteral("：該当なし"))),
      m_failedTail(Cp932::encode(QStringLiteral("：更新失敗"))),
      m_newIsPrice10(newPriceField == GoodsMaster::kPrice10Field)
{
}

QString PriceExchange::summaryLine() const
{
    return QString::number(exchangedCount()) + QStringLiteral("件補正  ") + m_newPriceField +
           QStringLiteral("より") + m_oldPriceField + QStringLiteral("の方が大きい価格を入れ替え");
}

void PriceExchange::exchangeTargets()
{
    m_exchangedRows.clear();
    m_exchangedRows.reserve(size_t(m_results.targetCount())); // no copy while it grows
    m_exchangedCount = 0;
    m_targetRows = 0;
    // In row order also after a stop.
    try {
        walkRows();
    } catch (...) {
        std::sort(m_exchangedRows.begin(), m_exchangedRows.end());
        throw;
    }
    std::sort(m_exchangedRows.begin(), m_exchangedRows.end());
}

void PriceExchange::walkRows()
{
    const int rows = m_results.size();
    qint64 shownPercent = 0; // "進捗状況 0 %" is shown before the walk starts
    // A group that an error leaves uncommitted is rolled back as it goes: nothing of it is kept
    // or logged.
    std::optional<Group> group;
    for (int read = 0; read < rows; ++read) {
        const int row = m_results.storageOrderRow(read);
        if (m_results.isTarget(row)) {
            ++m_targetRows;
            if (!group)
                group.emplace(*this);
            // The prices as the list shows them, to be exchanged while the record still holds
            // them. The key's code bytes are the list's own, which outlive the group: no copy.
            group->pending.push_back(
                {m_results.key(row), m_results.newPrice(row), m_results.oldPrice(row)});
            group->pendingRows.push_back(row);
            if (int(group->pending.size()) >= group->stores.room())
                storePending(*group);
        }
        // Also between targets: an open group holds the goods master's write lock, which the
        // POS waits for, so it never stays open past its time.
        if (group && group->stores.due()) {
            storePending(*group);
            commitGroup(*group);
            group.reset();
        }
        const qint64 percent = CorrectionSearch::progressPercent(read + 1, rows);
        if (percent != shownPercent && showProgress) {
            showProgress(CorrectionSearch::progressCaption(read + 1, rows));
            shownPercent = percent;
        }
    }
    if (group) {
        storePending(*group);
        commitGroup(*group);
    }
}

namespace {

// The positions of `rows` sorted by row; empty when they already are.
std::vector<int> rowOrder(const std::vector<int>& rows)
{
    if (std::is_sorted(rows.cbegin(), rows.cend()))
        return {};
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&rows](int a, int b) { return rows[size_t(a)] < rows[size_t(b)]; });
    return order;
}

template <typename T> void arrange(std::vector<T>& items, const std::vector<int>& order)
{
    if (order.empty())
        return;
    std::vector<T> arranged;
    arranged.reserve(items.size());
    for (const int at : order)
        arranged.push_back(std::move(items[size_t(at)]));
    items = std::move(arranged);
}

} // namespace

void PriceExchange::putInRowOrder(Group& group)
{
    const std::vector<int> lineOrder = rowOrder(group.lineRows);
    arrange(group.stores.lines, lineOrder);
    arrange(group.lineRows, lineOrder);
    const std::vector<int> exchangedOrder = rowOrder(group.rows);
    arrange(group.stores.records, exchangedOrder);
    arrange(group.rows, exchangedOrder);
}

void PriceExchange::commitGroup(Group& group)
{
    putInRowOrder(group);
    group.stores.commit();
    m_exchangedRows.insert(m_exchangedRows.end(), group.rows.cbegin(), group.rows.cend());
    m_exchangedCount = int(m_exchangedRows.size());
}

void PriceExchange::storePending(Group& group)
{
    if (group.pending.empty())
        return;
    const std::vector<StoreResult> results =
        m_goods.exchangeGroup(group.pending, m_newPriceField, m_oldPriceField);
    if (results.size() != group.pending.size())
        throw AppError(QStringLiteral("商品マスタの更新結果の件数が合いません"));
    for (size_t i = 0; i < results.size(); ++i)
        noteResult(group.pendingRows[i], group.pending[i].key, results[i], group);
    group.pending.clear();
    group.pendingRows.clear();
}

void PriceExchange::noteResult(int row, const GoodsKey& key, StoreResult result, Group& group)
{
    const QString code = m_results.code(row);
    const qint32 shownNew = m_results.newPrice(row);
    const qint32 shownOld = m_results.oldPrice(row);
    group.stores.counted();
    std::vector<LogOutPut::Entry>& lines = group.stores.lines;
    switch (result) {
    case StoreResult::Exchanged: {
        QByteArray line = m_line.of(code, shownOld, shownNew);
        if (record) {
            // The new-rate field now holds the price shown as the old one, and the other way.
            const bool newIsPrice10 = m_newIsPrice10;
            group.stores.records.push_back({key, newIsPrice10, newIsPrice10 ? shownOld : shownNew,
                                            newIsPrice10 ? shownNew : shownOld,
                                            newIsPrice10 ? shownNew : shownOld,
                                            newIsPrice10 ? shownOld : shownNew, line});
        }
        lines.push_back({std::move(line), 0});
        group.rows.push_back(row);
        break;
    }
    case StoreResult::NotFound:
        lines.push_back({m_line.codePart(code) + m_notFoundTail, 2});
        break;
    case StoreResult::Failed:
        lines.push_back({m_line.codePart(code) + m_failedTail, 2});
        break;
    }
    group.lineRows.push_back(row);
}
