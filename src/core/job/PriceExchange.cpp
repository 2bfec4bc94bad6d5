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
            exchangeRow(row, *group);
        }
        // Also between targets: an open group holds the goods master's write lock, which the
        // POS waits for, so it never stays open past its time.
        if (group && group->stores.due()) {
            commitGroup(*group);
            group.reset();
        }
        const qint64 percent = CorrectionSearch::progressPercent(read + 1, rows);
        if (percent != shownPercent && showProgress) {
            showProgress(CorrectionSearch::progressCaption(read + 1, rows));
            shownPercent = percent;
        }
    }
    if (group)
        commitGroup(*group);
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

void PriceExchange::exchangeRow(int row, Group& group)
{
    // The prices as the list shows them, exchanged: only while the record still holds them.
    const QString code = m_results.code(row);
    const qint32 shownNew = m_results.newPrice(row);
    const qint32 shownOld = m_results.oldPrice(row);
    // The key's code bytes are the list's own, which outlive the group: no copy.
    const GoodsKey key = m_results.key(row);
    const StoreResult result =
        m_goods.exchangePrices(key, m_newPriceField, m_oldPriceField, shownNew, shownOld);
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
