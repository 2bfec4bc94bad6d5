// The exchange of the two prices of every target row of the full list, in the goods master.
#pragma once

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

    // Called after every data row so that pending window events are handled.
    std::function<void()> handleEvents;
    // Called with the new progress caption whenever it changes.
    std::function<void(const QString&)> showProgress;

    // Walks every data row; for a target row stores its shown prices exchanged and logs the
    // outcome. A goods master that refuses work (locked) stops the walk with AppError;
    // the records stored before keep their new prices.
    void exchangeTargets();
    // Shows the exchanged prices in the rows whose record was exchanged.
    void rewriteExchangedRows();
    int exchangedCount() const { return static_cast<int>(m_exchangedRows.size()); }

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
};
