// The exchange of the two prices of every target row of the full list, in the goods master.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

class GoodsMaster;
class LogOutPut;
class ResultGridModel;

class PriceExchange
{
public:
    PriceExchange(ResultGridModel& stg, GoodsMaster& goods, LogOutPut& log,
                  const QString& newPriceField, const QString& oldPriceField);

    // Grid row -> stored bytes of a goods code that is not valid text (the search's
    // SearchState::codeBytes): such a record is addressed by its bytes, not by the grid's text.
    QHash<qint32, QByteArray> codeBytes;

    // Called after every data row so that pending window events are handled.
    std::function<void()> handleEvents;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;

    // Walks every data row; for a target row stores its shown prices exchanged and logs the
    // outcome. A goods master that refuses all work (locked, read-only, disk full, I/O error)
    // stops the walk with AppError; the records stored before keep their new prices.
    void exchangeTargets();
    // Shows the exchanged prices in the rows whose record was exchanged.
    void rewriteExchangedRows();
    int exchangedCount() const { return static_cast<int>(m_exchangedRows.size()); }
    // Target rows walked, exchanged or not.
    int targetRowCount() const { return m_targetRows; }
    bool exchangedEveryTarget() const { return exchangedCount() == m_targetRows; }

    QString summaryLine() const;
    static QString exchangeLine(const QString& code, const QString& newField,
                                const QString& newValue, const QString& oldField,
                                const QString& oldValue);

private:
    void exchangeRow(int row);

    ResultGridModel& m_stg;
    GoodsMaster& m_goods;
    LogOutPut& m_log;
    QString m_newPriceField;
    QString m_oldPriceField;
    std::vector<int> m_exchangedRows;
    int m_targetRows = 0;
};
