/*
 * Drives the main window from start-up, through the search of the goods master, to the opening of
 * the list window. What a run shares (installation, log, tax schedule, search results) sits in
 * m_run, which runStartup() fills. It must have succeeded, and frmList must exist, before the F10
 * handler runs, because that handler uses the log and the list's grid without testing them.
 * Buttons and function keys lead to the same click handlers, each called inside runGuarded(). A
 * finished search either reports that there is nothing to replace and closes the window, or hands
 * the counts to the list window.
 */
#include "mainfrm.h"

#include "goods/GoodsMaster.h"
#include "job/LogCompletion.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "review/ResultGridModel.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"
#include "widgets/KeyPreview.h"
#include "widgets/LongWork.h"
#include "widgets/WindowParts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>

// ProgramWindows creates and deletes both windows. frmList stays null until start-up has ended
// without a refusal.
TDurmamain* Durmamain = nullptr;
TfrmList* frmList = nullptr;

namespace {

// The labels sit at fixed positions with no layout to resize them, so each new text needs its own
// adjustSize() or a longer one could be cut off.
void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace

TDurmamain::TDurmamain() : m_run(std::make_unique<RunState>())
{
    buildWindow();
    // Set up after buildWindow(), because FormKeyDown() reads btnF1 and btnF10.
    new KeyPreview(this, [this](QKeyEvent* event) { return FormKeyDown(event); });
}

TDurmamain::~TDurmamain()
{
    // There is no log when start-up never ran or raised an error before setLog(), for example on
    // an INSTALLDIR that is not text.
    if (m_run->log())
        m_run->log()->Write(QStringLiteral("終了"), 0);
    m_run.reset(); // frees the schedule, then the log
}

void TDurmamain::buildWindow()
{
    setObjectName(QStringLiteral("Durmamain"));
    setWindowTitle(kTitle);
    // CustomizeWindowHint drops the default title bar buttons, so only those listed here appear;
    // there is no maximize button, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(566, 180);
    setFont(systemWindowFont());
    setFocusPolicy(Qt::StrongFocus);

    btnF10 = makeButton(this, "btnF10", QStringLiteral("F10 補正対象検索"), {418, 128, 140, 38});
    Label3 = makeLabel(this, "Label3", QStringLiteral("進捗状況0%"), {196, 98}, Qt::blue);
    // A fixed, centred box keeps the progress caption in place while its text changes. The label
    // stays hidden until the search's beforeWalk hook shows it.
    Label3->setFixedSize(165, 16);
    Label3->setAlignment(Qt::AlignCenter);
    QFont bold = Label3->font();
    bold.setBold(true);
    Label3->setFont(bold);
    Label3->hide();
    Label1 =
        makeLabel(this, "Label1", QStringLiteral("お客様は総額(内税)で運用されています"), {8, 20});
    // The rates in this text and in Label4 are only initial: applyRateLabels() replaces them
    // unless the start is refused.
    Label2 = makeLabel(this, "Label2",
                       QStringLiteral("商品マスターの税込(8%)と税込(5%)の整合性をチェックします"),
                       {8, 42});
    btnF1 = makeButton(this, "btnF1", QStringLiteral("F1 終 了"), {8, 128, 140, 38});
    Label4 = makeLabel(
        this, "Label4",
        QStringLiteral("税込(8%)＜税込(5%)の商品は金額欄が色付表示されますのでご確認ください"),
        {8, 66});

    // The click handlers can throw (btnF10Click() rethrows AppError), hence runGuarded() around
    // each call, as in FormKeyDown().
    connect(btnF1, &QPushButton::clicked, this, [this] { runGuarded([this] { btnF1Click(); }); });
    connect(btnF10, &QPushButton::clicked, this, [this] { runGuarded([this] { btnF10Click(); }); });
}

// The steps depend on one another: the installation gives the log its path, and the log must exist
// before LogCompletion writes to it. A refused start returns before the labels are set and leaves
// m_startRefused for ProgramWindows::start().
void TDurmamain::runStartup()
{
    RunState& run = *m_run;
    run.setInstallation(Installation::read());
    warnOfMissingInstallation();
    setWindowTitle(run.installation().pricing.GetTitleMark() + kTitle);

    run.setLog(std::make_unique<LogOutPut>(run.installation().logPath()));
    LogOutPut* log = run.log();
    log->Write(QStringLiteral("起動"), 0);
    // A replacement run killed after a group's commit left that group's lines in its journal:
    // they are written now, before anything else can run.
    LogCompletion::run(run.installation(), *log,
                       [&run]() -> GoodsMaster& { return run.tblGmst(); });

    const TaxRate& taxRate = run.taxRate();
    // Take an open-start period of 5% up to 2014-03-31, then 8% from 2014-04-01 as the last. On
    // 2014-03-20 the result is 2014-04-01 and the start is refused; on 2014-05-10 it is 2014-04-01
    // again and the program runs. A day outside every period gives that day itself, which never
    // refuses.
    const TDateTime revisionDate = taxRate.GetRevisionDate(Clock::nowTDateTime());
    if (Clock::nowTDateTime() < revisionDate) {
        Dialogs::warning(this, QStringLiteral("税改正日を過ぎないと起動できません"),
                         QStringLiteral("警告"));
        log->Write(QStringLiteral("改正日前に起動"), 0);
        m_startRefused = true;
        return;
    }

    // Only the text changes; F10 stays enabled.
    if (!run.installation().pricing.GetSougakuUse())
        setLabelText(Label1, QStringLiteral("外税運用のため補正は必要ありません"));
    // With the same two periods, 2014-05-10 gives 5, the rate of the period before. In the first
    // period, or outside all of them, the base rate is used.
    applyRateLabels(taxRate.GetPreviousRate(Clock::nowTDateTime()));
}

// Only warns, and start-up goes on with the defaults. It runs before setLog(), so the warning
// leaves no trace in the log.
void TDurmamain::warnOfMissingInstallation()
{
    const QStringList problems = m_run->installation().problems();
    if (problems.isEmpty())
        return;
    Dialogs::warning(
        nullptr,
        QStringLiteral("POS のインストールが見つかりません。既定の設定で起動します。\n") +
            problems.join(QLatin1Char('\n')) + QStringLiteral("\nレジストリファイルの例: ") +
            Installation::kExampleRegistryFile,
        QStringLiteral("警告"));
}

void TDurmamain::applyRateLabels(qint32 previousRate)
{
    const QString previous = QString::number(previousRate);
    const QString& taxRateText = m_run->taxRateText();
    // Joined with + because the rate is free text from the settings file: in a chain of arg()
    // calls, a "%1" inside it would be taken for a place marker.
    setLabelText(Label2, QStringLiteral("商品マスターの税込(") + taxRateText +
                             QStringLiteral("%)と税込(") + previous +
                             QStringLiteral("%)の整合性をチェックします"));
    setLabelText(Label4,
                 QStringLiteral("税込(") + taxRateText + QStringLiteral("%)＜税込(") + previous +
                     QStringLiteral("%)の商品は金額欄が色付表示されますのでご確認ください"));
}

// Returns true when the key is used up. A disabled F1 is passed on, while F10 is swallowed even
// when disabled.
bool TDurmamain::FormKeyDown(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F1:
        if (!btnF1->isEnabled())
            return false;
        runGuarded([this] { btnF1Click(); });
        return true;
    case Qt::Key_F10:
        // Consumed whatever happens, so that no control makes its own use of F10.
        if (btnF10->isEnabled())
            runGuarded([this] { btnF10Click(); });
        return true;
    default:
        return false;
    }
}

// Goes through close() so that closeEvent() can still refuse.
void TDurmamain::btnF1Click()
{
    close();
}

void TDurmamain::closeEvent(QCloseEvent* event)
{
    // Closing ends the program; never in the middle of the search's walk.
    if (m_searching)
        event->ignore();
    else
        event->accept();
}

void TDurmamain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centres the window at every show. An available area of 1920 by 1040 at the origin has its
    // centre at (959, 519); less (282, 89) for this window, that puts it at (677, 430).
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TDurmamain::btnF10Click()
{
    RunState& run = *m_run;
    run.log()->Write(QStringLiteral("検索開始"), 0);
    ResultGridModel& stg = *frmList->stgModel();
    stg.setHeaderText(ResultGridModel::kNewPriceColumn,
                      QStringLiteral("税込(") + run.taxRateText() + QStringLiteral("%)"));
    // Only %1 is a place marker and the last % stays, so a previous rate of 5 gives "税込(5%)".
    stg.setHeaderText(
        ResultGridModel::kOldPriceColumn,
        QStringLiteral("税込(%1%)").arg(run.taxRate().GetPreviousRate(Clock::nowTDateTime())));
    // Neither button is enabled again after a search that succeeds; only the failure path gives F1
    // back.
    btnF1->setEnabled(false);
    btnF10->setEnabled(false);

    LongWork work(run.worker(), run.goodsWatch(), Label3, CallWaitNotice::endingWith(run.log()));
    qint32 visited = 0;
    try {
        // Inside: an alias that cannot be used (an unreadable "CONNECT", an unknown driver)
        // is logged as any other failure of the search.
        CorrectionSearch walk(run.tblGmst(), run.installation().pricing.GetUseUnitPrice(),
                              run.search());
        // Both hooks hold `work` by reference, which is sound because it is declared outside the
        // try block and outlives `walk`.
        walk.beforeWalk = [&work] { work.showLabel(); };
        walk.showProgress = [&work](const QString& caption) { work.showCaption(caption); };
        // Makes closeEvent() refuse during the walk. The old value returns on an exception too;
        // otherwise the window could not be closed after a failed search.
        QScopedValueRollback<bool> searching(m_searching, true);
        work.run([&walk] { walk.run(); });
        visited = walk.visitedCount();
    } catch (const AppError& error) {
        // What stopped the search stays in the log; the rows read so far stay listed. F1 still
        // ends the program; F10 stays disabled.
        stg.showAll(&run.search().results);
        run.log()->Write(error.message(), 2);
        btnF1->setEnabled(true);
        // Passed on to runGuarded(), so finishSearch() is skipped: a search that broke off neither
        // claims that there are no targets nor opens the list window.
        throw;
    }
    stg.showAll(&run.search().results);
    finishSearch(visited);
}

void TDurmamain::finishSearch(qint32 visited)
{
    if (m_run->search().targetCount == 0) {
        m_run->log()->Write(QStringLiteral("入替対象なし"), 0);
        Dialogs::information(this, QStringLiteral("入れ替え対象はありませんでした"),
                             QStringLiteral("確認"));
        // Accepted by closeEvent(), because m_searching was reset when the try block ended.
        close();
        return;
    }
    frmList->setCounts(visited, m_run->search().targetCount);
    frmList->exec();
}
