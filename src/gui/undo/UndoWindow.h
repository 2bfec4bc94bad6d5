// The undo window: the clerk takes back one exchange with function keys. The backups of this
// installation above, the goods of the chosen one below; F10 puts its prices back the way
// trelvanik-restore --yes does, F1 ends. Everything it shows and does comes from the restore's
// core (BackupRuns, RestoreRun); the window asks, starts and shows.
#pragma once

#include "job/CallWatch.h"
#include "job/WorkerThread.h"
#include "restore/BackupRuns.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class BackupRunsModel;
class QAbstractItemModel;
class GoodsMaster;
class Installation;
class KeyPreview;
class LongWork;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTableView;
class ResultCellDelegate;
class RunGoodsModel;
struct RestoreResult;

class UndoWindow : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kCaption = QStringLiteral("入れ替えの取り消し");
    static inline const QString kQuestion =
        QStringLiteral("選んだ入れ替えを取り消して、価格を元に戻しますがよろしいですか？");
    static inline const QString kFinished = QStringLiteral("取り消しが終了しました");

    // `installation`, read once by the program, outlives the window.
    explicit UndoWindow(const Installation& installation, QWidget* parent = nullptr);
    ~UndoWindow() override;

    QTableView* runsGrid() const { return m_runsGrid; }
    QTableView* goodsGrid() const { return m_goodsGrid; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* btnF1() const { return m_btnF1; }
    QPushButton* btnF10() const { return m_btnF10; }
    const std::vector<BackupRun>& runs() const { return m_runs; }
    // The backup whose goods the lower grid shows; nullptr when none can be chosen.
    const BackupRun* selectedRun() const;
    bool isRunning() const { return m_running; }

    // Ends the program (F1). By default closes the window, which ends the event loop.
    std::function<void()> endProgram;

    // Reads the backups and their goods again, the newest that can be chosen selected. An error
    // (a link in PendrikBAK's place, an unreadable goods master alias) leaves the grids empty
    // and is shown.
    void reload();

    // The window's handlers.
    bool FormKeyDown(QKeyEvent* key);
    void btnF1Click();
    void btnF10Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createComponents();
    QTableView* makeGrid(const char* name, QAbstractItemModel* model);
    void showGoodsOfCurrentRun();
    void selectRun(int row);
    // Moves the cursor of `grid` to its first or last row that can be chosen.
    void moveToEnd(QTableView* grid, bool last);
    // The goods master the window's work uses, made once (its calls timed for the waiting text).
    GoodsMaster& goods();
    // Runs `work` on the worker thread while the window repaints: the status label tells the
    // user when a goods master call keeps it waiting, with a busy cursor meanwhile. The one place
    // that knows how a stalled goods master is shown.
    void runWatched(const std::function<void()>& work);
    // For the work: shows `caption` in the status label in `color`, in order with the waiting
    // text (from the worker thread).
    void showProgress(const QString& caption, const QColor& color);
    void setStatus(const QString& text, const QColor& color);
    void showOutcome(const RestoreResult& result, const QString& logFailure);

    const Installation& m_installation;
    CallWatch m_watch;
    WorkerThread m_worker;
    std::unique_ptr<GoodsMaster> m_goods;
    std::vector<BackupRun> m_runs;

    QTableView* m_runsGrid = nullptr;
    QTableView* m_goodsGrid = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_btnF1 = nullptr;
    QPushButton* m_btnF10 = nullptr;
    BackupRunsModel* m_runsModel = nullptr;
    RunGoodsModel* m_goodsModel = nullptr;
    ResultCellDelegate* m_delegate = nullptr;
    KeyPreview* m_keyPreview = nullptr;
    LongWork* m_longWork = nullptr; // while runWatched runs
    bool m_running = false;
};
