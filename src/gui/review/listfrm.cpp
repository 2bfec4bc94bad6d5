// The result list window frmList.
#include "listfrm.h"

#include "GridHeaderView.h"
#include "GridLook.h"
#include "ResultCellDelegate.h"
#include "review/ResultGridModel.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"
#include "widgets/KeyPreview.h"
#include "widgets/WindowParts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>

#include <array>

namespace {

constexpr int kClientWidth = 622;
// The outer height of 579 less a title bar.
constexpr int kClientHeight = 550;
constexpr int kGridHeight = 452;
// The POS grid's default row height; the header row has the same height.
constexpr int kRowHeight = GridLook::kRowHeight;
constexpr std::array<int, 4> kColumnWidths{100, 320, 85, 85};
// Columns from here on (the marker and the saved price) are never shown.
constexpr int kFirstHiddenColumn = ResultGridModel::kMarkerColumn;
constexpr int kLastVisibleColumn = kFirstHiddenColumn - 1;

// A result grid whose cursor the window moves the way the grid's own plain moves do: the new
// cursor cell alone is selected and becomes the corner that Shift with an arrow key extends
// the range from, whatever modifier keys are held at the time. It scrolls by whole rows, as the
// POS grid does: its top row is never cut by the header.
class ResultGrid : public QTableView
{
public:
    explicit ResultGrid(QWidget* parent) : QTableView(parent)
    {
        setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    }

    void moveCursorTo(const QModelIndex& index)
    {
        QScopedValueRollback<bool> plain(m_plainMove, true);
        // The view's own setter also moves its range anchor; the selection model's does not.
        setCurrentIndex(index);
    }

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        if (m_plainMove)
            return QItemSelectionModel::ClearAndSelect;
        return QTableView::selectionCommand(index, event);
    }

    void scrollContentsBy(int dx, int dy) override
    {
        QTableView::scrollContentsBy(dx, dy);
        keepTopRowWhole();
    }

    void updateGeometries() override
    {
        QTableView::updateGeometries();
        keepTopRowWhole();
    }

private:
    // At the end of its scroll range Qt's per-row scrolling puts the last row flush with the
    // bottom and cuts the top row instead; the grid keeps the top row whole there too, with the
    // space below the last row left empty.
    void keepTopRowWhole()
    {
        QHeaderView* rows = verticalHeader();
        const int before = rows->offset();
        rows->setOffsetToSectionPosition(verticalScrollBar()->value());
        if (const int by = before - rows->offset())
            viewport()->scroll(0, by);
    }

    bool m_plainMove = false;
};

} // namespace

TfrmList::TfrmList(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmList"));
    setWindowTitle(QStringLiteral("税込価格商品一覧"));
    setFont(systemWindowFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);

    createComponents();
    placeGrids();

    endProgram = [this] {
        allowClose();
        QCoreApplication::exit(0);
    };
    m_keyPreview = new KeyPreview(this, [this](QKeyEvent* key) { return FormKeyDown(key); });
}

TfrmList::~TfrmList() = default;

void TfrmList::createComponents()
{
    m_delegate = new ResultCellDelegate(this);

    m_stg = new ResultGrid(this);
    m_stg->setObjectName(QStringLiteral("stg"));
    m_stgModel = new ResultGridModel(6, this);
    setUpGrid(m_stg, m_stgModel);
    m_stgModel->setHeaderText(ResultGridModel::kCodeColumn, QStringLiteral("商品コード"));
    m_stgModel->setHeaderText(ResultGridModel::kNameColumn, QStringLiteral("商品名"));

    m_btnF1 = makeButton(this, "btnF1", QStringLiteral("F1 終了"), QRect(3, 494, 90, 38));
    m_Label1 = makeLabel(this, "Label1", QStringLiteral("Label1"), QPoint(8, 463),
                         palette().color(QPalette::WindowText));
    m_Label2 = makeLabel(this, "Label2", QStringLiteral("Label2"), QPoint(164, 463), Qt::red);
    m_btnF10 = makeButton(this, "btnF10", QStringLiteral("F10 入替"), QRect(530, 494, 90, 38));

    m_grp = new QGroupBox(QStringLiteral("リスト表示"), this);
    m_grp->setObjectName(QStringLiteral("grp"));
    m_grp->setGeometry(103, 488, 247, 45);
    m_grpItem0 = new QRadioButton(QStringLiteral("全件"), m_grp);
    m_grpItem0->setObjectName(QStringLiteral("grpItem0"));
    m_grpItem1 = new QRadioButton(QStringLiteral("入替対象のみ"), m_grp);
    m_grpItem1->setObjectName(QStringLiteral("grpItem1"));
    m_grpItem0->setChecked(true);
    auto* items = new QHBoxLayout(m_grp);
    items->setContentsMargins(8, 0, 8, 0);
    items->addWidget(m_grpItem0, 1);
    items->addWidget(m_grpItem1, 1);

    m_btnF5 =
        makeButton(this, "btnF5", QStringLiteral("F5 入替対象行へ移動"), QRect(360, 494, 160, 38));

    m_stg2 = new ResultGrid(this);
    m_stg2->setObjectName(QStringLiteral("stg2"));
    m_stg2Model = new ResultGridModel(5, this);
    setUpGrid(m_stg2, m_stg2Model);
    m_stg2->hide();

    m_Label3 = new QLabel(this);
    m_Label3->setTextFormat(Qt::PlainText);
    m_Label3->setText(QStringLiteral("バックアップ中"));
    m_Label3->setObjectName(QStringLiteral("Label3"));
    m_Label3->setAlignment(Qt::AlignCenter);
    m_Label3->setGeometry(223, 463, 177, m_Label3->sizeHint().height());
    setTextColor(m_Label3, Qt::red);
    m_Label3->hide();

    connect(m_btnF1, &QPushButton::clicked, this, [this] { runHandler(&TfrmList::btnF1Click); });
    connect(m_btnF5, &QPushButton::clicked, this, [this] { runHandler(&TfrmList::btnF5Click); });
    connect(m_btnF10, &QPushButton::clicked, this, [this] { runHandler(&TfrmList::btnF10Click); });
    // One of the two items changes state on every change of the selection.
    connect(m_grpItem1, &QRadioButton::toggled, this, [this] { runHandler(&TfrmList::grpClick); });
}

void TfrmList::setUpGrid(QTableView* grid, ResultGridModel* model)
{
    GridLook::apply(grid, model, m_delegate);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->installEventFilter(this);
    applyColumnLayout(grid);
    // A reset of the model may drop the header's section settings.
    connect(model, &QAbstractItemModel::modelReset, grid,
            [this, grid] { applyColumnLayout(grid); });
}

void TfrmList::applyColumnLayout(QTableView* grid)
{
    const int columns = grid->model()->columnCount();
    for (int column = 0; column < columns; ++column) {
        if (column < kFirstHiddenColumn)
            grid->setColumnWidth(column, kColumnWidths[column]);
        grid->setColumnHidden(column, column >= kFirstHiddenColumn);
    }
}

void TfrmList::placeGrids()
{
    // Both grids sit at the top in the full width; only one of them is shown at a time.
    const QRect place(0, 0, width(), kGridHeight);
    m_stg->setGeometry(place);
    m_stg2->setGeometry(place);
}

int TfrmList::grpItemIndex() const
{
    return m_grpItem1->isChecked() ? 1 : 0;
}

void TfrmList::setCounts(int searched, int targets)
{
    m_Label1->setText(QStringLiteral("検索件数：%1件").arg(searched));
    m_Label1->adjustSize();
    m_Label2->setText(QStringLiteral("入替対象件数：%1件").arg(targets));
    m_Label2->adjustSize();
}

void TfrmList::setRunningLabels()
{
    m_Label1->hide();
    m_Label2->hide();
    m_Label3->show();
}

void TfrmList::setProgressCaption(const QString& text, const QColor& color)
{
    setTextColor(m_Label3, color);
    m_Label3->setText(text);
}

void TfrmList::markDone()
{
    m_btnF10->setEnabled(false);
    m_Label3->setText(QStringLiteral("入れ替え終了"));
}

void TfrmList::runHandler(void (TfrmList::*handler)())
{
    runGuarded([this, handler] { (this->*handler)(); });
}

bool TfrmList::FormKeyDown(QKeyEvent* key)
{
    // Keys acted on are consumed: an unused key would travel on to the parent widgets and
    // come through here again. The grid makes no use of them.
    switch (key->key()) {
    case Qt::Key_F1:
        runHandler(&TfrmList::btnF1Click);
        return true;
    case Qt::Key_F5:
        // Also in the targets-only list, where btnF5 is disabled.
        runHandler(&TfrmList::btnF5Click);
        return true;
    case Qt::Key_F10:
        if (m_btnF10->isEnabled())
            runHandler(&TfrmList::btnF10Click);
        return true;
    default:
        return false;
    }
}

bool TfrmList::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched != m_stg && watched != m_stg2) || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* grid = static_cast<QTableView*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    const int columnBefore = grid->currentIndex().column();
    // The grid makes its own move first and the correction follows it. The key counts as
    // delivered here; one the grid ignored still travels on to the window.
    static_cast<QObject*>(grid)->event(event);
    runGuarded([&] { stgKeyDown(grid, key, columnBefore); });
    return true;
}

void TfrmList::stgKeyDown(QTableView* grid, QKeyEvent* key, int columnBefore)
{
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid())
        return;
    int column = current.column();
    if (key->key() == Qt::Key_Right && columnBefore == kLastVisibleColumn)
        column = kLastVisibleColumn;
    else if (key->key() == Qt::Key_End && !key->modifiers().testFlag(Qt::ControlModifier))
        column = kLastVisibleColumn;
    // Whatever the move, the cursor stays out of the hidden columns.
    column = qMin(column, kLastVisibleColumn);
    if (column != current.column())
        setGridCursor(grid, current.row() + 1, column);
}

void TfrmList::grpClick()
{
    const int item = grpItemIndex();
    if (!m_stg2Filled && item == 1) {
        // A snapshot: later changes of stg (the replacement) are not carried into it.
        m_stg2Model->showTargetsOf(*m_stgModel);
        if (m_stg2Model->gridRowCount() > 1)
            setGridCursor(m_stg2, 1, 0);
    }
    m_stg2Filled = true;
    m_stg->setHidden(!m_stg->isHidden());
    m_stg2->setHidden(!m_stg2->isHidden());
    m_btnF5->setEnabled(!m_stg->isHidden());
    focusShownGrid();
}

void TfrmList::btnF1Click()
{
    if (m_running)
        return;
    // A disabled btnF10 means the replacement has been done: nothing is left to lose.
    if (m_btnF10->isEnabled() &&
        !Dialogs::question(nullptr, QStringLiteral("入れ替えずに終了しますか？"),
                           QStringLiteral("確認")))
        return;
    if (endProgram)
        endProgram();
}

void TfrmList::btnF5Click()
{
    if (m_running)
        return;
    const int lastRow = m_stgModel->gridRowCount() - 1;
    if (lastRow >= 1) {
        const int column = qMax(0, m_stg->currentIndex().column());
        int row = currentGridRow(m_stg);
        bool found = false;
        // From the last row the search starts again at the top, row 1 included.
        if (row >= lastRow) {
            row = 1;
            setGridCursor(m_stg, row, column);
            found = m_stgModel->isTarget(row);
        }
        for (int below = row + 1; !found && below <= lastRow; ++below) {
            if (m_stgModel->isTarget(below)) {
                setGridCursor(m_stg, below, column);
                found = true;
            }
        }
    }
    focusShownGrid();
}

void TfrmList::btnF10Click()
{
    // A finished replacement is never run again over the rewritten grid, and one run never
    // starts inside another.
    if (m_running || !m_btnF10->isEnabled() || !onReplace)
        return;
    m_running = true;
    m_grp->setEnabled(false);
    runGuarded(onReplace);
    m_grp->setEnabled(true);
    m_running = false;
}

void TfrmList::setGridCursor(QTableView* grid, int gridRow, int column)
{
    const QModelIndex index = grid->model()->index(gridRow - 1, column);
    static_cast<ResultGrid*>(grid)->moveCursorTo(index);
    grid->scrollTo(index);
}

int TfrmList::currentGridRow(const QTableView* grid)
{
    // Before any move the grid's cursor is on the first data row.
    const QModelIndex current = grid->currentIndex();
    return current.isValid() ? current.row() + 1 : 1;
}

void TfrmList::focusShownGrid()
{
    (grpItemIndex() == 1 ? m_stg2 : m_stg)->setFocus();
}

void TfrmList::reject()
{
    // Escape must not end the review: the user leaves only with F1.
    if (m_closeAllowed)
        QDialog::reject();
}

void TfrmList::closeEvent(QCloseEvent* event)
{
    if (m_closeAllowed)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TfrmList::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    for (QTableView* grid : {m_stg, m_stg2}) {
        if (!grid->currentIndex().isValid() && grid->model()->rowCount() > 0)
            setGridCursor(grid, 1, 0);
    }
    if (QScreen* shownOn = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shownOn->availableGeometry().center());
        move(frame.topLeft());
    }
    focusShownGrid();
}

void TfrmList::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeGrids();
}
