// The undo window: the backups above, the chosen one's goods below, F10 to put it back, F1 to end.
#include "UndoWindow.h"

#include "UndoGridModels.h"

#include "goods/GoodsAlias.h"
#include "job/CorrectionSearch.h"
#include "job/RunState.h"
#include "job/WatchedGoodsMaster.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "restore/RestoreRun.h"
#include "review/GridLook.h"
#include "review/ResultCellDelegate.h"
#include "settings/Installation.h"
#include "widgets/CallWaitNotice.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"
#include "widgets/KeyPreview.h"
#include "widgets/LongWork.h"
#include "widgets/WindowParts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>

#include <array>
#include <optional>

namespace {

constexpr int kClientWidth = 700;
constexpr int kClientHeight = 566;
// The list window's row height; the header row has the same height.
constexpr int kRowHeight = GridLook::kRowHeight;
// One of the seven heights goes to the header, which leaves room for six backups; by the same sum
// the goods grid below has room for eleven rows.
constexpr int kRunsGridHeight = 7 * kRowHeight + 2;
constexpr int kGoodsGridTop = kRunsGridHeight + 6;
constexpr int kGoodsGridHeight = 12 * kRowHeight + 2;
constexpr int kStatusTop = kGoodsGridTop + kGoodsGridHeight + 8;
constexpr int kButtonTop = kClientHeight - 44;
// Three widths for four columns: the last one stretches. The fixed ones take 170 + 110 + 110 = 390
// of 700 pixels, so the remark gets about 310, less the frame and any scroll bar.
constexpr std::array<int, 3> kRunsColumnWidths{170, 110, 110};
constexpr std::array<int, 5> kGoodsColumnWidths{100, 320, 85, 85, 80};

// No failure gives an empty string, which showOutcome takes to mean that the log is complete. The
// free text is filled in last, so a "%1" inside it is left as it is.
QString logFailureLine(const std::optional<LogOutPut::Failure>& failure)
{
    if (!failure)
        return {};
    return QStringLiteral("ログに記録できなかった行があります（%1件）: %2")
        .arg(failure->lostEntries)
        .arg(failure->text());
}

} // namespace

// The components are made before the KeyPreview because FormKeyDown uses the grids and the F10
// button. The endProgram set here is only the default; the owner of the window may replace it.
UndoWindow::UndoWindow(const Installation& installation, QWidget* parent)
    : QWidget(parent, Qt::Window), m_installation(installation)
{
    setObjectName(QStringLiteral("frmUndo"));
    setWindowTitle(kCaption);
    setFont(systemWindowFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);
    createComponents();
    endProgram = [this] { close(); };
    m_keyPreview = new KeyPreview(this, [this](QKeyEvent* key) { return FormKeyDown(key); });
}

// The members, m_runs among them, are destroyed right after this body, while the models live on as
// child objects until the base class deletes them. Detaching them here leaves no moment in which
// they point at freed memory.
UndoWindow::~UndoWindow()
{
    // The models point into m_runs.
    m_goodsModel->show(nullptr);
    m_runsModel->show(nullptr);
}

// The delegate comes first because makeGrid hands it to each grid. Column widths are set after
// makeGrid, when the grid has its model and so its columns.
void UndoWindow::createComponents()
{
    m_delegate = new ResultCellDelegate(this);

    m_runsModel = new BackupRunsModel(this);
    m_runsGrid = makeGrid("runsGrid", m_runsModel);
    m_runsGrid->setGeometry(0, 0, kClientWidth, kRunsGridHeight);
    for (int column = 0; column < int(kRunsColumnWidths.size()); ++column)
        m_runsGrid->setColumnWidth(column, kRunsColumnWidths[size_t(column)]);
    m_runsGrid->horizontalHeader()->setStretchLastSection(true);
    // Setting a model gives a view a new selection model, so this connection must follow makeGrid
    // and would be lost if the grid were given another model later.
    connect(m_runsGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showGoodsOfCurrentRun(); });

    m_goodsModel = new RunGoodsModel(this);
    // The clock is read once, here, so both price titles stay as they are for as long as the
    // window exists.
    m_goodsModel->setPriceHeaders(
        QStringLiteral("税込(") + m_installation.taxRateText + QStringLiteral("%)"),
        QStringLiteral("税込(%1%)")
            .arg(m_installation.taxRate.GetPreviousRate(Clock::nowTDateTime())));
    m_goodsGrid = makeGrid("goodsGrid", m_goodsModel);
    m_goodsGrid->setGeometry(0, kGoodsGridTop, kClientWidth, kGoodsGridHeight);
    for (int column = 0; column < int(kGoodsColumnWidths.size()); ++column)
        m_goodsGrid->setColumnWidth(column, kGoodsColumnWidths[size_t(column)]);
    m_goodsGrid->horizontalHeader()->setStretchLastSection(true);

    // Wide enough for the longest text it shows whole: the goods master's waiting text.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Plain text keeps characters such as "<" in a message from being taken as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setGeometry(8, kStatusTop, 400, m_statusLabel->sizeHint().height());
    m_statusLabel->hide();

    m_btnF1 = makeButton(this, "btnF1", QStringLiteral("F1 終了"), QRect(3, kButtonTop, 90, 38));
    m_btnF10 = makeButton(this, "btnF10", QStringLiteral("F10 取消"),
                          QRect(kClientWidth - 93, kButtonTop, 90, 38));
    connect(m_btnF1, &QPushButton::clicked, this, [this] { runGuarded([this] { btnF1Click(); }); });
    connect(m_btnF10, &QPushButton::clicked, this,
            [this] { runGuarded([this] { btnF10Click(); }); });
}

// The grid's key presses pass through this window's eventFilter before the grid sees them. Single
// selection of whole rows fits the one backup that F10 acts on.
QTableView* UndoWindow::makeGrid(const char* name, QAbstractItemModel* model)
{
    auto* grid = new QTableView(this);
    grid->setObjectName(QLatin1String(name));
    GridLook::apply(grid, model, m_delegate);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->installEventFilter(this);
    return grid;
}

// A current row that cannot be used counts as no choice, so the goods grid stays empty and F10
// does nothing. The pointer leads into m_runs and must not be kept across reload.
const BackupRun* UndoWindow::selectedRun() const
{
    const QModelIndex current = m_runsGrid->currentIndex();
    const BackupRun* run = current.isValid() ? m_runsModel->runAt(current.row()) : nullptr;
    return run && run->usable() ? run : nullptr;
}

// With no usable run the goods model is given nullptr and the lower grid empties. The cursor is
// placed only when there is a row to hold it.
void UndoWindow::showGoodsOfCurrentRun()
{
    m_goodsModel->show(selectedRun());
    if (m_goodsModel->rowCount() > 0)
        m_goodsGrid->setCurrentIndex(m_goodsModel->index(0, 0));
}

// The goods are shown explicitly because currentRowChanged fires only when the current row really
// changes; when it does fire, showing them twice does no harm.
void UndoWindow::selectRun(int row)
{
    const QModelIndex index = m_runsModel->index(row, 0);
    m_runsGrid->setCurrentIndex(index);
    m_runsGrid->scrollTo(index);
    showGoodsOfCurrentRun();
}

// Searches inwards from the wanted end for the first enabled row. With five rows of which row 4 is
// disabled, End tries 4 and stops at 3. If no row is enabled the cursor stays where it is.
void UndoWindow::moveToEnd(QTableView* grid, bool last)
{
    const QAbstractItemModel* model = grid->model();
    const int rows = model->rowCount();
    for (int step = 0; step < rows; ++step) {
        const QModelIndex index = model->index(last ? rows - 1 - step : step, 0);
        if (model->flags(index).testFlag(Qt::ItemIsEnabled)) {
            grid->setCurrentIndex(index);
            grid->scrollTo(index);
            return;
        }
    }
}

// Made at first use and then shared by reload and btnF10Click, each of which closes it when done.
// Both call this inside their try block, so an AppError raised while making it is reported like
// one from the work.
GoodsMaster& UndoWindow::goods()
{
    if (!m_goods) {
        m_watch.setBoundMs(RunState::boundMsFor(m_installation.goodsAlias));
        m_goods = std::make_unique<WatchedGoodsMaster>(goodsMasterFor(m_installation), m_watch);
    }
    return *m_goods;
}

void UndoWindow::runWatched(const std::function<void()>& work)
{
    // The stalled goods master's waiting text in the status label, through the long work of the
    // list window; the busy cursor for the whole work.
    // A call a cancel did not end: the user's Yes ends the window at once; the next start of
    // either program completes the log as after a kill (the restore writes no "終了" of its own).
    LongWork watched(m_worker, m_watch, m_statusLabel, CallWaitNotice::endingWith(nullptr));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleans up when the work throws as well. It is declared after watched and therefore destroyed
    // before it, so m_longWork never points at a LongWork that is already gone.
    struct Done
    {
        UndoWindow* window;
        ~Done()
        {
            window->m_longWork = nullptr;
            QApplication::restoreOverrideCursor();
        }
    } done{this};
    // Set before run, since the work itself calls showProgress, which does nothing while this is
    // null.
    m_longWork = &watched;
    watched.run(work);
}

// Called from the worker thread, which must not touch widgets, so both the colour and the caption
// go through the LongWork. The colour is captured by value because the caller's object may be gone
// when the posted call runs.
void UndoWindow::showProgress(const QString& caption, const QColor& color)
{
    if (!m_longWork)
        return;
    m_longWork->post([this, color] { setTextColor(m_statusLabel, color); });
    m_longWork->showCaption(caption);
}

// Writes to the label directly, so it is for the window's own thread only; the work uses
// showProgress.
void UndoWindow::setStatus(const QString& text, const QColor& color)
{
    setTextColor(m_statusLabel, color);
    m_statusLabel->setText(text);
}

// Detaches the models, reads everything into a local list on the worker thread, then hands the
// list over and selects a backup. The worker thus never writes to data that the grids are painting
// from.
void UndoWindow::reload()
{
    if (m_running)
        return;
    // Both models let go before m_runs is cleared: the goods model points at one element of it,
    // the runs model at the whole vector.
    m_goodsModel->show(nullptr);
    m_runsModel->show(nullptr);
    m_runs.clear();
    std::vector<BackupRun> runs;
    std::optional<QString> failure;
    // The label is shown empty so that a waiting text has a visible place to appear while the
    // backups are read.
    m_statusLabel->clear();
    m_statusLabel->show();
    try {
        GoodsMaster& master = goods();
        runWatched([&] {
            BackupRuns reader(m_installation, master);
            // No goods master is needed when there is no backup to read.
            const QList<BackupFolders::Folder> folders =
                BackupFolders::list(m_installation.installDir);
            if (folders.isEmpty())
                return;
            master.open();
            for (const BackupFolders::Folder& folder : folders)
                runs.push_back(reader.read(folder));
            master.close();
        });
    } catch (const AppError& error) {
        // Only noted here; the dialog waits until the grids are filled and the goods master is
        // closed.
        failure = error.message();
    }
    m_statusLabel->hide();
    // Needed for the error path, where an exception has skipped the close at the end of the work.
    if (m_goods)
        m_goods->close();
    // The vector must be complete before the model gets it, and must not grow afterwards, because
    // the goods model and selectedRun hold pointers to its elements.
    m_runs = std::move(runs);
    m_runsModel->show(&m_runs);
    // The view keeps spans by row number, so those of the previous list would otherwise cover rows
    // that now hold a usable backup.
    m_runsGrid->clearSpans();
    // The reason starts in column 1 of 4, so the span is 4 - 1 = 3 columns wide, up to the end of
    // the row.
    for (int row = 0; row < int(m_runs.size()); ++row)
        if (!m_runs[size_t(row)].usable())
            m_runsGrid->setSpan(row, BackupRunsModel::kReasonColumn, 1,
                                m_runsModel->columnCount() - BackupRunsModel::kReasonColumn);
    // Takes the first usable row: for refused, usable, usable it is row 1. If there is none it
    // stays -1 and the goods grid is emptied instead.
    int chosen = -1;
    for (int row = 0; row < int(m_runs.size()) && chosen < 0; ++row)
        if (m_runs[size_t(row)].usable())
            chosen = row;
    if (chosen >= 0)
        selectRun(chosen);
    else
        showGoodsOfCurrentRun();
    if (failure)
        Dialogs::error(this, QStringLiteral("バックアップを読めません\n") + *failure,
                       QStringLiteral("エラー"));
}

// Returns true for the keys the window deals with itself. F10 counts as handled even while its
// button is disabled. Tab and Backtab both switch between the two grids, so they never reach the
// buttons; from anywhere else they lead to the backups.
bool UndoWindow::FormKeyDown(QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_F1:
        runGuarded([this] { btnF1Click(); });
        return true;
    case Qt::Key_F10:
        if (m_btnF10->isEnabled())
            runGuarded([this] { btnF10Click(); });
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        (m_runsGrid->hasFocus() ? m_goodsGrid : m_runsGrid)->setFocus(Qt::TabFocusReason);
        return true;
    default:
        return false;
    }
}

bool UndoWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched != m_runsGrid && watched != m_goodsGrid) || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Home and End go to the first and the last row; the grid's own take them along the row.
    const auto* key = static_cast<QKeyEvent*>(event);
    // With Shift, Ctrl or another modifier the keys keep the grid's own meaning.
    if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
        key->modifiers() == Qt::NoModifier) {
        moveToEnd(static_cast<QTableView*>(watched), key->key() == Qt::Key_End);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void UndoWindow::btnF1Click()
{
    // No end in the middle of a restore.
    if (m_running)
        return;
    // Calling an empty std::function throws, so an owner that clears endProgram gets an F1 without
    // effect.
    if (endProgram)
        endProgram();
}

// Asks, locks the window, restores on the worker thread, reports, unlocks and reloads. Without a
// usable backup it returns before the question.
void UndoWindow::btnF10Click()
{
    if (m_running)
        return;
    const BackupRun* chosen = selectedRun();
    if (!chosen)
        return;
    if (!Dialogs::question(this, kQuestion, QStringLiteral("確認")))
        return;
    // The path is held as a value of its own because chosen points into m_runs, whose contents
    // reload replaces.
    const QString folder = chosen->folder.path;

    // The window goes on handling events during the work, so this flag holds off F1, F10, closing
    // and reload until the outcome has been shown.
    m_running = true;
    m_btnF1->setEnabled(false);
    m_btnF10->setEnabled(false);
    setStatus(QStringLiteral("バックアップ中"), Qt::red);
    m_statusLabel->show();
    std::optional<QString> stopped;
    std::optional<LogOutPut::Failure> logFailure;
    RestoreResult result;
    {
        // The block ends the restore before a dialog opens, so nothing it holds is kept while the
        // user reads. Its log failure must therefore be copied out inside.
        RestoreRun restore(m_installation);
        try {
            GoodsMaster& master = goods();
            // Runs within the work, hence showProgress and not setStatus. Other phases are passed
            // over, so the red backup text stays until the first blue progress caption.
            restore.showProgress = [this](RestoreRun::Phase phase, qint64 done, qint64 total) {
                if (phase == RestoreRun::Phase::Restoring)
                    showProgress(CorrectionSearch::progressCaption(done, total), Qt::blue);
            };
            // An AppError in one step skips those after it and is caught below; result then keeps
            // its initial state and is not shown.
            runWatched([&] {
                // As trelvanik-restore --yes: the run lock, the log completed, the plan, its
                // own backup, then the prices put back.
                restore.choose(folder);
                restore.begin(master, true);
                result = restore.putBack(restore.plan());
            });
        } catch (const AppError& error) {
            stopped = error.message();
        }
        // Read after success and after a stop alike, since lost log lines are reported in addition
        // to either outcome.
        logFailure = restore.logFailure();
        if (m_goods)
            m_goods->close();
    }
    if (stopped) {
        QString text = QStringLiteral("取り消しを中断しました\n") + *stopped;
        if (logFailure)
            text += QLatin1Char('\n') + logFailureLine(logFailure);
        Dialogs::error(this, text, QStringLiteral("エラー"));
    } else {
        showOutcome(result, logFailureLine(logFailure));
    }
    m_statusLabel->hide();
    m_btnF1->setEnabled(true);
    m_btnF10->setEnabled(true);
    // Must come before reload, which returns at once while the flag is set. The reload also
    // follows a stopped restore, because some prices may already have been put back.
    m_running = false;
    reload();
}

// Complete with a full log gives a plain notice; everything else is a warning. Example: 5
// restored, 1 changed and 2 missing reads as 5 put back and 3 not, split into 1 and 2.
void UndoWindow::showOutcome(const RestoreResult& result, const QString& logFailure)
{
    if (result.allDone() && logFailure.isEmpty()) {
        Dialogs::information(this, kFinished, QStringLiteral("確認"));
        return;
    }
    QString text;
    // Here the log failure cannot be empty, as the case of both being in order has already
    // returned.
    if (result.allDone()) {
        text = QStringLiteral("取り消しましたが、") + logFailure;
    } else {
        text = QStringLiteral("%1件を元に戻しました\n"
                              "%2件は入れ替えの後に変更があるか商品マスタにないため、"
                              "戻していません（変更あり %3、該当なし %4）")
                   .arg(result.restored.size())
                   .arg(result.changed.size() + result.missing.size())
                   .arg(result.changed.size())
                   .arg(result.missing.size());
        if (!logFailure.isEmpty())
            text += QLatin1Char('\n') + logFailure;
    }
    Dialogs::warning(this, text, QStringLiteral("警告"));
}

// The default endProgram calls close() and so passes through here too.
void UndoWindow::closeEvent(QCloseEvent* event)
{
    // The window system's close acts as F1: never in the middle of a restore.
    if (m_running)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

// Centres the whole frame, title bar included, in the part of the screen left free by task bars,
// each time the window is shown. The backups get the focus so that the arrow keys choose one
// straight away.
void UndoWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QScreen* shownOn = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shownOn->availableGeometry().center());
        move(frame.topLeft());
    }
    m_runsGrid->setFocus();
}
