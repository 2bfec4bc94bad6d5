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
    void walkRows();
    // Lists the rows marked exchanged, in row order, after giving back the groups' memory.
    void listExchangedRows();
    // Sends the open group's pending stores in one call and notes what each came to.
    void storePending(StoreGroup& group);
    void noteResult(int row, const ExchangeRequest& request, StoreResult result, StoreGroup& group);
    // Between two readings of the clock (whether the open group has run its time), rows walked.
    static constexpr int kRowsPerClockRead = 64;
    void commitGroup(StoreGroup& group);
    // Puts the group's lines and records in row order.
    void putInRowOrder(StoreGroup& group);
    // Fills m_order with the positions of `rows` sorted by row; false when they already are.
    bool sortRows(const std::vector<int>& rows);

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
    // The fields are the goods master's two price fields, so the run's record can name each
    // exchange's line (RunRecord::Stored::exchangeLine) rather than hold it.
    bool m_recordNamesLine;
    // The open group's lines and records, its rows and its stores not yet sent: kept across
    // groups, so that their memory serves every group of the run.
    StoreGroup::Contents m_contents;
    std::vector<int> m_lineRows; // the row of each line
    std::vector<int> m_rows;     // the rows exchanged, one per record
    std::vector<ExchangeRequest> m_pending;
    std::vector<int> m_pendingRows;
    // Room for putting a group in row order.
    std::vector<int> m_order;
    std::vector<int> m_orderSpare; // the order between two passes of the sort
    // The rows whose group committed, a bit each while the groups run; listed at the end.
    std::vector<bool> m_exchanged;
    std::vector<int> m_exchangedRows;
    int m_exchangedCount = 0;
    int m_targetRows = 0;
};
