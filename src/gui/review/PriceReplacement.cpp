#include "PriceReplacement.h"

#include "app/mainfrm.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/PriceExchange.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"

#include <QColor>
#include <QCoreApplication>

void runPriceReplacement(TfrmList& list, RunState& run)
{
    if (!Dialogs::question(nullptr,
                           QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                           QStringLiteral("確認")))
        return;

    list.setRunningLabels();
    GoodsMaster& goods = run.tblGmst();
    goods.close(); // the goods master's file is copied while no connection holds it

    LogOutPut& log = *run.log;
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
    list.setProgressCaption(CorrectionSearch::progressCaption(0, 1), QColor(Qt::blue));
    QCoreApplication::processEvents();
    exchange.handleEvents = [] { QCoreApplication::processEvents(); };
    exchange.showProgress = [&list](const QString& caption) {
        list.setProgressCaption(caption, QColor(Qt::blue));
    };
    exchange.exchangeTargets();

    log.Write(exchange.summaryLine(), 0);
    Dialogs::information(&list, QStringLiteral("入れ替え終了しました"), QStringLiteral("確認"));
    exchange.rewriteExchangedRows();
    list.markDone();
}
