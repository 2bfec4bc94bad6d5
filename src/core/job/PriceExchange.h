// The exchange of the two prices of every target goods of the search's results, in the goods
// master.
#pragma once

#include "goods/GoodsMaster.h"
#include "job/ExchangeLine.h"
#include "job/RunRecord.h"
#include "job/StoreGroup.h"
#include "log/LogOutPut.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class SearchResults;

class PriceExchange
{
public:
    PriceExchange(const SearchResults& results, GoodsMaster& goods, LogOutPut& log,
                  const QString& newPriceField, const QString& oldPriceField);

    // The stores are committed in groups (StoreGroup::Caps says how large).
    StoreGroup::Caps caps;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;
    // The run's record: when set, each group's exchanges go into it, synced, before the group
    // commits (StoreGroup), so that the restore knows what the run changed and the next start
    // can write the lines a kill kept from the log.
    RunRecord* record = nullptr;

    // Walks every row; for a target row stores its listed prices exchanged, each record under
    // its own guard (a group's targets sent together, GoodsMaster::exchangeGroup), and logs the
    // outcome once its group has committed. The rows are walked in the goods master's storage order
    // (SearchResults::storageOrderRow), so that a group's stores touch a run of neighbouring pages,
    // not most pages of the file: each commit writes again every page its group touched. A group's
    // lines (and journal records) are written in row order; on a goods master that stores its goods
    // in code order the whole log is in row order. A goods master that refuses all work (locked,
    // read-only, disk full, I/O error), or a group that cannot commit, stops the walk with
    // AppError: the open group is dropped and not logged; the groups committed before keep their
    // new prices.
    void exchangeTargets();
    // The rows whose record now holds the exchanged prices, in row order (also after a stop).
    const std::vector<int>& exchangedRows() const { return m_exchangedRows; }
    // The same rows, handed over: exchangedRows() is empty afterwards, exchangedCount() is not.
    std::vector<int> takeExchangedRows()
    {
        std::vector<int> rows;
        rows.swap(m_exchangedRows);
        return rows;
    }
    int exchangedCount() const { return m_exchangedCount; }
    // Target rows walked, exchanged or not.
    int targetRowCount() const { return m_targetRows; }
    bool exchangedEveryTarget() const { return exchangedCount() == m_targetRows; }

    QString summaryLine() const;

private:
    // The stores not yet committed: the writer's lines and records, and the rows they are of.
    struct Group
    {
        explicit Group(PriceExchange& exchange)
            : stores(exchange.m_goods, exchange.m_log, exchange.record, exchange.caps)
        {
        }
        StoreGroup stores;
        std::vector<int> lineRows; // the row of each line
        std::vector<int> rows;     // the rows exchanged, one per record
        // The stores not yet sent to the goods master, and their rows.
        std::vector<ExchangeRequest> pending;
        std::vector<int> pendingRows;
    };

    void walkRows();
    // Sends the group's pending stores in one call and notes what each came to.
    void storePending(Group& group);
    void noteResult(int row, const GoodsKey& key, StoreResult result, Group& group);
    void commitGroup(Group& group);
    // Puts the group's lines, rows and records in row order.
    static void putInRowOrder(Group& group);

    const SearchResults& m_results;
    GoodsMaster& m_goods;
    LogOutPut& m_log;
    QString m_newPriceField;
    QString m_oldPriceField;
    // The fixed pieces of the log lines, in CP932 once: a run logs a line per target.
    ExchangeLine m_line;
    QByteArray m_notFoundTail;
    QByteArray m_failedTail;
    bool m_newIsPrice10; // the new-rate field is "金額１０"
    std::vector<int> m_exchangedRows;
    int m_exchangedCount = 0;
    int m_targetRows = 0;
};
