// The result list window frmList: the goods the search visited, the targets painted, the keys
// to jump between targets (F5), to exchange their prices (F10) and to end the program (F1).
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>

class GridHeaderView;
class KeyPreview;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableView;
class ResultCellDelegate;
class ResultGridModel;

class TfrmList : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmList(QWidget* parent = nullptr);
    ~TfrmList() override;

    // The components, under the names of the window's design.
    QTableView* stg() const { return m_stg; }
    QPushButton* btnF1() const { return m_btnF1; }
    QLabel* Label1() const { return m_Label1; }
    QLabel* Label2() const { return m_Label2; }
    QPushButton* btnF10() const { return m_btnF10; }
    QGroupBox* grp() const { return m_grp; }
    QPushButton* btnF5() const { return m_btnF5; }
    QTableView* stg2() const { return m_stg2; }
    QLabel* Label3() const { return m_Label3; }
    ResultGridModel* stgModel() const { return m_stgModel; }
    ResultGridModel* stg2Model() const { return m_stg2Model; }
    // The selected item of grp: 0 "全件", 1 "入替対象のみ".
    int grpItemIndex() const;
    bool stg2Filled() const { return m_stg2Filled; }
    bool isRunning() const { return m_running; }

    // Ends the program (F1). By default lets the window close and leaves the event loops with
    // exit code 0; the main window replaces it with its own end.
    std::function<void()> endProgram;
    // The price replacement that F10 runs.
    std::function<void()> onReplace;
    // From now on the window may be closed (the program is ending).
    void allowClose() { m_closeAllowed = true; }

    // What the search writes once it has filled stg.
    void setCounts(int searched, int targets);
    // What the replacement shows while it runs and when it has finished.
    void setRunningLabels();
    void setProgressCaption(const QString& text, const QColor& color);
    void markDone();

    // The window's handlers.
    bool FormKeyDown(QKeyEvent* key);
    void stgKeyDown(QTableView* grid, QKeyEvent* key, int columnBefore);
    void grpClick();
    void btnF1Click();
    void btnF5Click();
    void btnF10Click();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createComponents();
    void setUpGrid(QTableView* grid, ResultGridModel* model);
    void applyColumnLayout(QTableView* grid);
    void placeGrids();
    void setGridCursor(QTableView* grid, int gridRow, int column);
    static int currentGridRow(const QTableView* grid);
    void focusShownGrid();
    void runHandler(void (TfrmList::*handler)());

    // Components, in the order of the window's design.
    QTableView* m_stg = nullptr;
    QPushButton* m_btnF1 = nullptr;
    QLabel* m_Label1 = nullptr;
    QLabel* m_Label2 = nullptr;
    QPushButton* m_btnF10 = nullptr;
    QGroupBox* m_grp = nullptr;
    QPushButton* m_btnF5 = nullptr;
    QTableView* m_stg2 = nullptr;
    QLabel* m_Label3 = nullptr;

    QRadioButton* m_grpItem0 = nullptr;
    QRadioButton* m_grpItem1 = nullptr;
    ResultGridModel* m_stgModel = nullptr;
    ResultGridModel* m_stg2Model = nullptr;
    ResultCellDelegate* m_delegate = nullptr;
    KeyPreview* m_keyPreview = nullptr;

    bool m_stg2Filled = false;
    bool m_running = false;
    bool m_closeAllowed = false;
};
