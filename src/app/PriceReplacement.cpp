/*
 * Carries out the price exchange from the list window as one blocking sequence on the GUI thread.
 * Confirmation and a successful backup must both come before the first price is changed. The goods
 * master stays closed during the copy and is opened again for the exchange, which reports progress
 * through two callbacks.
 */
#include "PriceReplacement.h"

#include "CorrectionSearch.h"
#include "PriceExchange.h"
#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "mainfrm.h"
#include "platform/Dialogs.h"
#include "review/listfrm.h"

#include <QColor>
#include <QCoreApplication>

void runPriceReplacement(TfrmList& list, TDurmamain& mainWindow)
{
    if (!Dialogs::question(nullptr,
                           QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                           QStringLiteral("確認")))
        return;

    list.setRunningLabels();
    // Created on first use and kept by the main window, so a later call finds the same object.
    if (!mainWindow.tblGmst)
        mainWindow.tblGmst = goodsMasterForAlias(QStringLiteral("VORDA"), mainWindow.dataDir);
    GoodsMaster& goods = *mainWindow.tblGmst;
    goods.close(); // the goods master's file is copied while no connection holds it

    LogOutPut& log = *mainWindow.log;
    if (!BackupGoodsFiles(&mainWindow)) {
        Dialogs::error(&list,
                       QStringLiteral("データのバックアップに失敗しました\n処理を中断します"),
                       QStringLiteral("エラー"));
        log.Write(QStringLiteral("バックアップに失敗"), 2);
        return;
    }
    log.Write(QStringLiteral("バックアップ終了"), 0);

    goods.open();
    PriceExchange exchange(*list.stgModel(), goods, log, mainWindow.newPriceField(),
                           mainWindow.oldPriceField());
    list.setProgressCaption(CorrectionSearch::progressCaption(0, 1), QColor(Qt::blue));
    QCoreApplication::processEvents();
    // Both callbacks must be set before exchangeTargets; they keep the window painting while this
    // thread is busy.
    exchange.handleEvents = [] { QCoreApplication::processEvents(); };
    exchange.showProgress = [&list](const QString& caption) {
        list.setProgressCaption(caption, QColor(Qt::blue));
    };
    exchange.exchangeTargets();

    log.Write(exchange.summaryLine(), 0);
    Dialogs::information(&list, QStringLiteral("入れ替え終了しました"), QStringLiteral("確認"));
    // Runs only after the user has closed the completion message.
    exchange.rewriteExchangedRows();
    list.markDone();
}
