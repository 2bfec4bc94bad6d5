// The correction search's walk over the goods master: one typed row per goods, targets marked.
#pragma once

#include "job/SearchResults.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class GoodsMaster;
struct GoodsRecord;

// Which goods field holds the price at the current rate, settled from "UseUnitPrice":
// zero against non-zero.
struct PriceRoles
{
    QString newPriceField;
    QString oldPriceField;

    static PriceRoles forUseUnitPrice(qint32 useUnitPrice);
    qint32 newPrice(const GoodsRecord& goods) const;
    qint32 oldPrice(const GoodsRecord& goods) const;
    // A goods is a target of the replacement while its new-rate price is below its
    // previous-rate one.
    bool isTarget(const GoodsRecord& goods) const { return newPrice(goods) < oldPrice(goods); }
};

// What the search settles for the replacement.
struct SearchState
{
    QString newPriceField; // empty until the first goods is visited
    QString oldPriceField;
    qint32 searchRow = 0;   // the grid row being filled, 1-based
    qint32 targetCount = 0; // goods marked as targets
    SearchResults results;  // one row per goods visited, in code order
};

class CorrectionSearch
{
public:
    static inline const QString kFirstCode = QStringLiteral("100000000000");
    static inline const QString kLastCountedCode = QStringLiteral("999999999999");

    CorrectionSearch(GoodsMaster& goods, qint32 useUnitPrice, SearchState& state);
    ~CorrectionSearch();

    // Called once the table is open and counted, before the walk starts.
    std::function<void()> beforeWalk;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;

    // Opens the table, counts, walks from the first code upward and fills the state's results;
    // the table is closed at the end. An engine error stops the walk where it occurs, keeping
    // the rows read so far (in code order), and leaves the table as the error found it.
    void run();

    // The number of goods visited.
    qint32 visitedCount() const { return m_state.results.size(); }

    // "進捗状況 P %" with P = done × 100 / total, truncated; 100 when the total is 0 (the
    // search visited only codes after the counted range). The exchange shows its progress
    // the same way.
    static QString progressCaption(qint64 visited, qint64 counted);
    static qint64 progressPercent(qint64 visited, qint64 counted);

private:
    class Part;
    // Gathers the rows of the first `kept` parts (the readers' shares, one after the other in
    // storage order) into the results and puts them in code order (the byte order of the
    // stored codes, texts before blobs); the first unreadable goods of those parts, by code,
    // into `stopCode` and `stopMessage`.
    void gather(std::vector<std::unique_ptr<Part>>& parts, size_t kept, QByteArray& stopCode,
                QString& stopMessage);
    // Keeps the first `visited` rows, as a walk in code order that stopped after them.
    void keepFirstRows(int visited);
    // How many rows' codes sort before `code` (a code order key: storage class byte, then the
    // stored bytes); the rows are in code order.
    int countBefore(const QByteArray& code) const;

    GoodsMaster& m_goods;
    qint32 m_useUnitPrice;
    SearchState& m_state;
};
