// The correction search's walk over the goods master: one grid row per goods, targets marked.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

class CodeOrder;
class GoodsMaster;
class ResultGridModel;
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
};

// What the search settles for the replacement.
struct SearchState
{
    QString newPriceField; // empty until the first goods is visited
    QString oldPriceField;
    qint32 searchRow = 0;   // the grid row being filled, 1-based
    qint32 targetCount = 0; // goods marked "flg"
    // Grid row -> the stored bytes of its goods code, for the few codes that are not valid
    // text: the grid shows their text, the exchange addresses the record by these bytes.
    QHash<qint32, QByteArray> codeBytes;
};

class CorrectionSearch
{
public:
    static inline const QString kFirstCode = QStringLiteral("100000000000");
    static inline const QString kLastCountedCode = QStringLiteral("999999999999");

    CorrectionSearch(GoodsMaster& goods, ResultGridModel& stg, qint32 useUnitPrice,
                     SearchState& state);

    // Called once the table is open, before the walk starts.
    std::function<void()> beforeWalk;
    // Called during the walk so that pending window events are handled: whenever
    // `eventIntervalMs` have passed, and after the last goods.
    std::function<void()> handleEvents;
    qint64 eventIntervalMs = 15;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;

    // Opens the table, counts, walks from the first code upward and fills `stg`; the table is
    // closed at the end. An engine error stops the walk where it occurs, keeping the rows written
    // so far.
    void run();

    // The number of goods visited (data rows of the grid).
    qint32 visitedCount() const { return m_state.searchRow - 1; }

    // "進捗状況 P %" with P = done × 100 / total, truncated; 100 when the total is 0 (the
    // search visited only codes after the counted range). The exchange shows its progress
    // the same way.
    static QString progressCaption(qint64 visited, qint64 counted);
    static qint64 progressPercent(qint64 visited, qint64 counted);

private:
    void visit(const GoodsRecord& goods, const PriceRoles& roles);
    // Puts the rows of the goods read (rows 1 .. codes.size(), in the order read) in code order.
    void putInCodeOrder(const CodeOrder& codes);
    // Keeps the first `visited` rows, as a walk in code order that stopped after them.
    void keepFirstRows(int visited);

    GoodsMaster& m_goods;
    ResultGridModel& m_stg;
    qint32 m_useUnitPrice;
    SearchState& m_state;
};
