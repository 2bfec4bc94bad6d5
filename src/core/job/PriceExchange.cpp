#include "PriceExchange.h"

#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "goods/ResultGridModel.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"

namespace {

const QString kCodePrefix = QStringLiteral("商品コード：");
const QString kGap = QStringLiteral("     "); // five blanks

// A price cell as the signed 32-bit integer it shows.
qint32 priceOf(const QString& text, const QString& code)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    if (!ok)
        throw AppError(
            QStringLiteral("'%1' は有効な整数ではありません（商品コード %2）").arg(text, code));
    return value;
}

} // namespace

PriceExchange::PriceExchange(ResultGridModel& stg, GoodsMaster& goods, LogOutPut& log,
                             const QString& newPriceField, const QString& oldPriceField)
    : m_stg(stg), m_goods(goods), m_log(log), m_newPriceField(newPriceField),
      m_oldPriceField(oldPriceField)
{
}

QString PriceExchange::exchangeLine(const QString& code, const QString& newField,
                                    const QString& newValue, const QString& oldField,
                                    const QString& oldValue)
{
    return kCodePrefix + code + kGap + newField + QStringLiteral("：") + newValue + kGap +
           oldField + QStringLiteral("：") + oldValue + kGap + QStringLiteral("入れ替え");
}

QString PriceExchange::summaryLine() const
{
    return QString::number(exchangedCount()) + QStringLiteral("件補正  ") + m_newPriceField +
           QStringLiteral("より") + m_oldPriceField + QStringLiteral("の方が大きい価格を入れ替え");
}

void PriceExchange::exchangeTargets()
{
    m_exchangedRows.clear();
    m_targetRows = 0;
    const int dataRows = m_stg.gridRowCount() - 1;
    qint64 shownPercent = 0; // "進捗状況 0 %" is shown before the walk starts
    for (int row = 1; row <= dataRows; ++row) {
        if (m_stg.isTarget(row)) {
            ++m_targetRows;
            exchangeRow(row);
        }
        if (handleEvents)
            handleEvents();
        const qint64 percent = CorrectionSearch::progressPercent(row, dataRows);
        if (percent != shownPercent && showProgress) {
            showProgress(CorrectionSearch::progressCaption(row, dataRows));
            shownPercent = percent;
        }
    }
}

void PriceExchange::exchangeRow(int row)
{
    const QString code = m_stg.cell(ResultGridModel::kCodeColumn, row);
    const QString shownNewText = m_stg.cell(ResultGridModel::kNewPriceColumn, row);
    const QString shownOldText = m_stg.cell(ResultGridModel::kOldPriceColumn, row);
    const qint32 shownNew = priceOf(shownNewText, code);
    const qint32 shownOld = priceOf(shownOldText, code);

    const auto bytes = codeBytes.constFind(row);
    const StoreResult result =
        bytes == codeBytes.cend()
            ? m_goods.exchangePrices(code, m_newPriceField, m_oldPriceField, shownNew, shownOld)
            : m_goods.exchangePricesOfCodeBytes(*bytes, m_newPriceField, m_oldPriceField, shownNew,
                                                shownOld);
    switch (result) {
    case StoreResult::Exchanged:
        m_log.Write(
            exchangeLine(code, m_newPriceField, shownOldText, m_oldPriceField, shownNewText), 0);
        m_exchangedRows.push_back(row);
        break;
    case StoreResult::NotFound:
        m_log.Write(kCodePrefix + code + QStringLiteral("：該当なし"), 2);
        break;
    case StoreResult::Failed:
        m_log.Write(kCodePrefix + code + QStringLiteral("：更新失敗"), 2);
        break;
    }
}

void PriceExchange::rewriteExchangedRows()
{
    for (const int row : m_exchangedRows) {
        m_stg.setCell(ResultGridModel::kOldPriceColumn, row,
                      m_stg.cell(ResultGridModel::kNewPriceColumn, row));
        m_stg.setCell(ResultGridModel::kNewPriceColumn, row,
                      m_stg.cell(ResultGridModel::kSavedPriceColumn, row));
    }
}
