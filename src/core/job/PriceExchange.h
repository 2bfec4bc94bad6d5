// The exchange of the two prices of every target goods of the search's results, in the goods
// master.
#pragma once

#include "job/ExchangeJournal.h"
#include "job/ExchangeLine.h"
#include "log/LogOutPut.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <vector>

class GoodsMaster;
class SearchResults;

class PriceExchange
{
public:
    PriceExchange(const SearchResults& results, GoodsMaster& goods, LogOutPut& log,
                  const QString& newPriceField, const QString& oldPriceField);

    // The stores are committed in groups, each a short slice of the run: the disk's syncs are
    // paid per slice, not per goods, the POS never waits long for the goods master, and a
    // stop loses one slice at most. A group ends after `groupMs` or `groupStores` stores. Time
    // is what bounds a group as a rule. The count bounds what a group holds until its commit
    // (its log lines and journal records, some 400 bytes a goods, and the memory they leave
    // scattered): on the 2-core machine of docs/performance.md 100 ms are some 13 000 stores,
    // and groups of more than about 16 000 took the exchange of a million goods past 150 MB.
    qint64 groupMs = 100;
    int groupStores = 16384;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;
    // When set, each group's "入れ替え" lines go into it, synced, before the group commits, and
    // the group is noted there as logged once its lines are in the log: a kill between the
    // commit and the log leaves them for the next start to write.
    ExchangeJournal* journal = nullptr;

    // Walks every row; for a target row stores its listed prices exchanged, each record by
    // its own guarded statement, and logs the outcome once its group has committed. The rows
    // are walked in the goods master's storage order (SearchResults::storageOrderRow), so that
    // a group's stores touch a run of neighbouring pages, not most pages of the file: each
    // commit writes again every page its group touched. A group's lines (and journal records)
    // are written in row order; on a goods master that stores its goods in code order the
    // whole log is in row order. A goods
    // master that refuses all work (locked, read-only, disk full, I/O error), or a group that
    // cannot commit, stops the walk with AppError: the open group is dropped and not logged;
    // the groups committed before keep their new prices.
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
    // The stores not yet committed, and what is logged of them once they are.
    struct Group
    {
        bool open = false;
        int stores = 0;
        QElapsedTimer since;
        std::vector<LogOutPut::Entry> lines;
        std::vector<int> lineRows;                           // the row of each line
        std::vector<int> rows;                               // the rows exchanged
        std::vector<ExchangeJournal::Record> journalRecords; // one per row exchanged
    };

    void exchangeRow(int row);
    void commitGroup();
    // Puts the open group's lines, rows and journal records in row order.
    void putGroupInRowOrder();

    const SearchResults& m_results;
    GoodsMaster& m_goods;
    LogOutPut& m_log;
    QString m_newPriceField;
    QString m_oldPriceField;
    // The fixed pieces of the log lines, in CP932 once: a run logs a line per target.
    ExchangeLine m_line;
    QByteArray m_notFoundTail;
    QByteArray m_failedTail;
    std::vector<int> m_exchangedRows;
    int m_exchangedCount = 0;
    int m_targetRows = 0;
    Group m_group;
};
