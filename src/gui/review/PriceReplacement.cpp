// The list window's F10: ask, run the replacement job off the window's thread, show its outcome.
#include "PriceReplacement.h"

#include "job/CorrectionSearch.h"
#include "job/ReplacementJob.h"
#include "job/RunState.h"
#include "platform/AppError.h"
#include "review/ResultGridModel.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"
#include "widgets/LongWork.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QLabel>

namespace {

using Outcome = ReplacementJob::Outcome;

QString partialExchangeText(const Outcome& outcome)
{
    return QStringLiteral("入れ替え対象%1件のうち%2件を入れ替えました\n"
                          "%3件は入れ替えられませんでした（商品コードはログに記録しています）\n"
                          "プログラムを起動し直して検索すると、残りの商品が一覧に出ます")
        .arg(outcome.targets)
        .arg(outcome.exchanged)
        .arg(outcome.targets - outcome.exchanged);
}

// A line saying that the run's log lines could not all be written, and where; empty when they
// were.
QString logFailureText(const Outcome& outcome)
{
    if (outcome.logFailure.isEmpty())
        return {};
    return QStringLiteral("\nログに記録できなかった行があります（%1件）: %2")
        .arg(outcome.lostLogEntries)
        .arg(outcome.logFailure);
}

// The busy cursor while the goods data are copied.
class BusyCursor
{
public:
    void show()
    {
        if (!m_shown)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        m_shown = true;
    }
    void hide()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
        m_shown = false;
    }
    ~BusyCursor() { hide(); }

private:
    bool m_shown = false;
};

Outcome runJob(TfrmList& list, RunState& run, ReplacementJob& job)
{
    LongWork work(run.worker(), run.goodsWatch(), list.Label3(),
                  CallWaitNotice::endingWith(run.log()));
    BusyCursor busy;
    // The window shows each phase before the job goes on, and handles what is pending once
    // before the first goods, as it did when the job ran on its thread.
    job.phaseChanged = [&](ReplacementJob::Phase phase) {
        work.callAndWait([&list, &busy, &work, phase] {
            if (phase == ReplacementJob::Phase::BackingUp) {
                list.setRunningLabels();
                work.keepLabelShown();
                busy.show();
            } else {
                busy.hide();
                list.setProgressCaption(CorrectionSearch::progressCaption(0, 1), Qt::blue);
                QCoreApplication::processEvents();
            }
        });
    };
    job.showProgress = [&work](const QString& caption) { work.showCaption(caption); };
    Outcome outcome;
    work.run([&] { outcome = job.run(); });
    return outcome;
}

} // namespace

void runPriceReplacement(TfrmList& list, RunState& run)
{
    if (!Dialogs::question(nullptr,
                           QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                           QStringLiteral("確認")))
        return;
    ReplacementJob job(run);
    const Outcome outcome = runJob(list, run, job);
    switch (outcome.kind) {
    case Outcome::Kind::Refused:
        Dialogs::warning(&list, QStringLiteral("入れ替えを始められません\n") + outcome.cause,
                         QStringLiteral("警告"));
        return;
    case Outcome::Kind::BackupFailed:
        Dialogs::error(&list,
                       QStringLiteral("データのバックアップに失敗しました\n処理を中断します\n") +
                           outcome.cause,
                       QStringLiteral("エラー"));
        job.logBackupFailure(outcome);
        return;
    case Outcome::Kind::Stopped:
        // Shown by the handler's guard in the standard error box; the job has logged it.
        throw AppError(outcome.cause + logFailureText(outcome));
    case Outcome::Kind::Partial:
        Dialogs::warning(&list, partialExchangeText(outcome) + logFailureText(outcome),
                         QStringLiteral("警告"));
        break;
    case Outcome::Kind::Finished:
        // A run whose lines did not all reach the log is not reported as simply done.
        if (outcome.logFailure.isEmpty())
            Dialogs::information(&list, QStringLiteral("入れ替え終了しました"),
                                 QStringLiteral("確認"));
        else
            Dialogs::warning(&list,
                             QStringLiteral("入れ替えましたが、") + logFailureText(outcome).mid(1),
                             QStringLiteral("警告"));
        break;
    }
    job.showExchangedRows();
    list.stgModel()->refresh();
    list.markDone();
}
