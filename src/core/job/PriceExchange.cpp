#include "PriceExchange.h"

#include "CorrectionSearch.h"
#include "SearchResults.h"

#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <array>
#include <utility>

PriceExchange::PriceExchange(const SearchResults& results, GoodsMaster& goods, LogOutPut& log,
                             const QString& newPriceField, const QString& oldPriceField)
    : m_results(results), m_goods(goods), m_log(log), m_newPriceField(newPriceField),
      m_oldPriceField(oldPriceField), m_line(newPriceField, oldPriceField),
      m_notFoundTail(Cp932::encode(QStringLiteral("：該当なし"))),
      m_failedTail(Cp932::encode(QStringLiteral("：更新失敗"))),
      m_newIsPrice10(newPriceField == GoodsMaster::kPrice10Field),
      m_recordNamesLine(m_newIsPrice10 ? oldPriceField == GoodsMaster::kPrice9Field
                                       : newPriceField == GoodsMaster::kPrice9Field &&
                                             oldPriceField == GoodsMaster::kPrice10Field)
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
    // A bit a row while the groups run (125 KB at a million goods, where the rows' list takes
    // 4 MB), the list made from it at the end, in row order without a sort, once the groups'
    // memory is given back: also after a stop.
    m_exchanged.assign(size_t(m_results.size()), false);
    m_exchangedCount = 0;
    m_targetRows = 0;
    try {
        walkRows();
    } catch (...) {
        listExchangedRows();
        throw;
    }
    listExchangedRows();
}

void PriceExchange::listExchangedRows()
{
    // What the groups kept across the run is not needed any more.
    m_contents = StoreGroup::Contents();
    for (std::vector<int>* kept : {&m_lineRows, &m_rows, &m_pendingRows, &m_order, &m_orderSpare})
        std::vector<int>().swap(*kept);
    std::vector<ExchangeRequest>().swap(m_pending);
    m_exchangedRows.reserve(size_t(m_exchangedCount));
    for (size_t row = 0; row < m_exchanged.size(); ++row) {
        if (m_exchanged[row])
            m_exchangedRows.push_back(int(row));
    }
    std::vector<bool>().swap(m_exchanged);
}

void PriceExchange::walkRows()
{
    const int rows = m_results.size();
    qint64 shownPercent = 0; // "進捗状況 0 %" is shown before the walk starts
    m_pending.clear();
    m_pendingRows.clear();
    // A group that an error leaves uncommitted is rolled back as it goes: nothing of it is kept
    // or logged.
    std::optional<StoreGroup> group;
    for (int read = 0; read < rows; ++read) {
        if (const std::optional<SearchResults::Target> target = m_results.targetReadAt(read)) {
            ++m_targetRows;
            if (!group) {
                group.emplace(m_goods, m_log, record, caps, m_contents);
                m_lineRows.clear();
                m_rows.clear();
            }
            // The prices as the list shows them, to be exchanged while the record still holds
            // them. The key's code bytes are the list's own, which outlive the group: no copy.
            m_pending.push_back({target->key, target->newPrice, target->oldPrice});
            m_pendingRows.push_back(target->row);
            if (int(m_pending.size()) >= group->room())
                storePending(*group);
        }
        // Also between targets: an open group holds the goods master's write lock, which the
        // POS waits for, so it never stays open past its time. The clock is read every
        // kRowsPerClockRead rows walked (some hundred microseconds at most), not for each.
        if (group && (group->full() || ((read + 1) % kRowsPerClockRead == 0 && group->due()))) {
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

bool PriceExchange::sortRows(const std::vector<int>& rows)
{
    if (std::is_sorted(rows.cbegin(), rows.cend()))
        return false;
    // The positions sorted by their rows, a digit of 11 bits at a time from the lowest (two
    // passes for a million rows): linear in the group's size, where a comparison sort of its
    // 16 384 rows cost some 14 comparisons each.
    constexpr int kDigitBits = 11;
    constexpr quint32 kDigitMask = (1u << kDigitBits) - 1;
    const size_t count = rows.size();
    m_order.resize(count);
    m_orderSpare.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_order[i] = int(i);
    const quint32 highest = quint32(*std::max_element(rows.cbegin(), rows.cend()));
    for (int shift = 0; shift == 0 || (highest >> shift) != 0; shift += kDigitBits) {
        std::array<quint32, kDigitMask + 2> starts{};
        for (const int at : m_order)
            ++starts[((quint32(rows[size_t(at)]) >> shift) & kDigitMask) + 1];
        for (size_t digit = 1; digit < starts.size(); ++digit)
            starts[digit] += starts[digit - 1];
        for (const int at : m_order)
            m_orderSpare[starts[(quint32(rows[size_t(at)]) >> shift) & kDigitMask]++] = at;
        m_order.swap(m_orderSpare);
    }
    return true;
}

void PriceExchange::putInRowOrder(StoreGroup& group)
{
    if (sortRows(m_lineRows))
        group.lines.reorder(m_order);
    // The records keep the spans of their lines, which the reorder leaves where they are.
    // Moved in place, a cycle of the order at a time: no second list of records. Without a run's
    // record there are none: only the rows were noted.
    if (!group.records.empty() && sortRows(m_rows)) {
        std::vector<RunRecord::Stored>& records = group.records;
        for (size_t first = 0; first < m_order.size(); ++first) {
            if (m_order[first] < 0)
                continue;
            RunRecord::Stored held = std::move(records[first]);
            size_t to = first;
            for (;;) {
                const size_t from = size_t(std::exchange(m_order[to], -1));
                if (from == first) {
                    records[to] = std::move(held);
                    break;
                }
                records[to] = std::move(records[from]);
                to = from;
            }
        }
    }
}

void PriceExchange::commitGroup(StoreGroup& group)
{
    putInRowOrder(group);
    group.commit();
    for (const int row : m_rows)
        m_exchanged[size_t(row)] = true;
    m_exchangedCount += int(m_rows.size());
}

void PriceExchange::storePending(StoreGroup& group)
{
    if (m_pending.empty())
        return;
    const std::vector<StoreResult> results =
        m_goods.exchangeGroup(m_pending, m_newPriceField, m_oldPriceField);
    if (results.size() != m_pending.size())
        throw AppError(QStringLiteral("商品マスタの更新結果の件数が合いません"));
    for (size_t i = 0; i < results.size(); ++i)
        noteResult(m_pendingRows[i], m_pending[i], results[i], group);
    m_pending.clear();
    m_pendingRows.clear();
}

void PriceExchange::noteResult(int row, const ExchangeRequest& request, StoreResult result,
                               StoreGroup& group)
{
    // The line is made in the group's buffer from the code's stored bytes (the request's key
    // holds the list's own): nothing of its own is allocated for it, nor for its record.
    const GoodsKey& key = request.key;
    const QByteArrayView code = key.bytes();
    const qint32 shownNew = request.shownNew;
    const qint32 shownOld = request.shownOld;
    group.counted();
    LogOutPut::Lines& lines = group.lines;
    switch (result) {
    case StoreResult::Exchanged: {
        m_line.append(lines.text(), code, shownOld, shownNew);
        const LogOutPut::Lines::Span line = lines.end(0);
        if (record) {
            // The new-rate field now holds the price shown as the old one, and the other way.
            const bool newIsPrice10 = m_newIsPrice10;
            group.records.push_back({key, newIsPrice10, newIsPrice10 ? shownOld : shownNew,
                                     newIsPrice10 ? shownNew : shownOld,
                                     newIsPrice10 ? shownNew : shownOld,
                                     newIsPrice10 ? shownOld : shownNew, line, m_recordNamesLine});
        }
        m_rows.push_back(row);
        break;
    }
    case StoreResult::NotFound:
        m_line.appendCodePart(lines.text(), code);
        lines.text().append(m_notFoundTail);
        lines.end(2);
        break;
    case StoreResult::Failed:
        m_line.appendCodePart(lines.text(), code);
        lines.text().append(m_failedTail);
        lines.end(2);
        break;
    }
    m_lineRows.push_back(row);
}
