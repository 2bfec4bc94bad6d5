// The list window's F10: ask, check the goods master can be written, back up the goods data,
// exchange the target prices, report.
#include "PriceReplacement.h"

#include "app/mainfrm.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/PriceExchange.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"

#include <QColor>
#include <QCoreApplication>

#include <memory>

namespace {

QString partialExchangeText(const PriceExchange& exchange)
{
    const int exchanged = exchange.exchangedCount();
    return QStringLiteral("入れ替え対象%1件のうち%2件を入れ替えました\n"
                          "%3件は入れ替えられませんでした（商品コードはログに記録しています）")
        .arg(exchange.targetRowCount())
        .arg(exchanged)
        .arg(exchange.targetRowCount() - exchanged);
}

void replace(TfrmList& list, RunState& run)
{
    LogOutPut& log = *run.log;
    GoodsMaster& goods = run.tblGmst();
    // Nothing is backed up or changed, and F10 stays as it is, when the goods master cannot be
    // written now (read-only, disk full, locked by the POS).
    goods.open();
    goods.checkWritable();
    goods.close(); // the goods master's file is copied while no connection holds it

    list.setRunningLabels();
    if (!BackupGoodsFiles(run)) {
        Dialogs::error(&list,
                       QStringLiteral("データのバックアップに失敗しました\n処理を中断します"),
                       QStringLiteral("エラー"));
        log.Write(QStringLiteral("バックアップに失敗"), 2);
        return;
    }
    log.Write(QStringLiteral("バックアップ終了"), 0);

    goods.open();
    PriceExchange exchange(*list.stgModel(), goods, log, run.search.newPriceField,
                           run.search.oldPriceField);
    exchange.codeBytes = run.search.codeBytes;
    list.setProgressCaption(CorrectionSearch::progressCaption(0, 1), QColor(Qt::blue));
    QCoreApplication::processEvents();
    exchange.handleEvents = [] { QCoreApplication::processEvents(); };
    exchange.showProgress = [&list](const QString& caption) {
        list.setProgressCaption(caption, QColor(Qt::blue));
    };
    exchange.exchangeTargets();

    log.Write(exchange.summaryLine(), 0);
    if (exchange.exchangedEveryTarget())
        Dialogs::information(&list, QStringLiteral("入れ替え終了しました"), QStringLiteral("確認"));
    else
        Dialogs::warning(&list, partialExchangeText(exchange), QStringLiteral("警告"));
    exchange.rewriteExchangedRows();
    list.markDone();
}

} // namespace

void runPriceReplacement(TfrmList& list, RunState& run)
{
    if (!Dialogs::question(nullptr,
                           QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                           QStringLiteral("確認")))
        return;
    // One run at a time per installation, held to the end of this one: another instance of the
    // program (or a restore) running now keeps this one from starting at all.
    QString why;
    const std::unique_ptr<RunLock> alone =
        RunLock::tryAcquire(run.installDir + QStringLiteral("/Trelvanik.LOG"), &why);
    if (!alone) {
        Dialogs::warning(&list, QStringLiteral("入れ替えを始められません\n") + why,
                         QStringLiteral("警告"));
        return;
    }
    try {
        replace(list, run);
    } catch (const AppError& error) {
        // The log shows where the run stopped: the text of the error box the handler shows.
        run.log->Write(error.message(), 2);
        throw;
    }
}
