#include "PriceExchange.h"

#include "CorrectionSearch.h"
#include "EventPacer.h"

#include "goods/GoodsMaster.h"
#include "goods/ResultGridModel.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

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
      m_oldPriceField(oldPriceField), m_codePrefix(Cp932::encode(kCodePrefix)),
      m_newFieldPart(Cp932::encode(kGap + newPriceField + QStringLiteral("："))),
      m_oldFieldPart(Cp932::encode(kGap + oldPriceField + QStringLiteral("："))),
      m_exchangedTail(Cp932::encode(kGap + QStringLiteral("入れ替え"))),
      m_notFoundTail(Cp932::encode(QStringLiteral("：該当なし"))),
      m_failedTail(Cp932::encode(QStringLiteral("：更新失敗")))
{
}

QByteArray PriceExchange::exchangeLine(const QString& code, const QString& newValue,
                                       const QString& oldValue) const
{
    return m_codePrefix + Cp932::encode(code) + m_newFieldPart + Cp932::encode(newValue) +
           m_oldFieldPart + Cp932::encode(oldValue) + m_exchangedTail;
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
    m_group = Group();
    const int dataRows = m_stg.gridRowCount() - 1;
    EventPacer events(handleEvents, eventIntervalMs);
    qint64 shownPercent = 0; // "進捗状況 0 %" is shown before the walk starts
    try {
        for (int row = 1; row <= dataRows; ++row) {
            if (m_stg.isTarget(row)) {
                ++m_targetRows;
                exchangeRow(row);
            }
            // Also between targets: an open group holds the goods master's write lock, which the
            // POS waits for, so it never stays open past its time.
            if (m_group.open &&
                (m_group.stores >= groupStores || m_group.since.hasExpired(groupMs)))
                commitGroup();
            events.tick();
            const qint64 percent = CorrectionSearch::progressPercent(row, dataRows);
            if (percent != shownPercent && showProgress) {
                showProgress(CorrectionSearch::progressCaption(row, dataRows));
                shownPercent = percent;
            }
        }
        commitGroup();
    } catch (...) {
        // Nothing of a group that did not commit is kept or logged.
        if (m_group.open)
            m_goods.rollbackGroup();
        m_group = Group();
        throw;
    }
    events.now();
}

void PriceExchange::commitGroup()
{
    if (!m_group.open)
        return;
    m_goods.commitGroup();
    // Only now are the group's exchanges durable: a log line never names one that is not.
    m_log.Write(m_group.lines);
    m_exchangedRows.insert(m_exchangedRows.end(), m_group.rows.cbegin(), m_group.rows.cend());
    m_group = Group();
}

void PriceExchange::exchangeRow(int row)
{
    const QString code = m_stg.cell(ResultGridModel::kCodeColumn, row);
    const QString shownNewText = m_stg.cell(ResultGridModel::kNewPriceColumn, row);
    const QString shownOldText = m_stg.cell(ResultGridModel::kOldPriceColumn, row);
    qint32 shownNew = 0;
    qint32 shownOld = 0;
    try {
        shownNew = priceOf(shownNewText, code);
        shownOld = priceOf(shownOldText, code);
    } catch (const AppError&) {
        // The grid's fault, not the goods master's: what was stored before stays stored.
        commitGroup();
        throw;
    }

    if (!m_group.open) {
        m_goods.beginGroup();
        m_group.open = true;
        m_group.since.start();
    }
    const auto bytes = codeBytes.constFind(row);
    const StoreResult result =
        bytes == codeBytes.cend()
            ? m_goods.exchangePrices(code, m_newPriceField, m_oldPriceField, shownNew, shownOld)
            : m_goods.exchangePricesOfCodeBytes(*bytes, m_newPriceField, m_oldPriceField, shownNew,
                                                shownOld);
    ++m_group.stores;
    switch (result) {
    case StoreResult::Exchanged:
        m_group.lines.push_back({exchangeLine(code, shownOldText, shownNewText), 0});
        m_group.rows.push_back(row);
        break;
    case StoreResult::NotFound:
        m_group.lines.push_back({m_codePrefix + Cp932::encode(code) + m_notFoundTail, 2});
        break;
    case StoreResult::Failed:
        m_group.lines.push_back({m_codePrefix + Cp932::encode(code) + m_failedTail, 2});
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
