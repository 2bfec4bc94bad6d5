// The result grids scroll by whole rows, as the POS grid does: whatever brought the end of the
// list into view, the top row starts right under the header and the cursor row is whole.
#include "ListWindowFixture.h"

#include <QApplication>
#include <QScrollBar>

#include <functional>

namespace {

// Pixels of the grid's top row hidden under the header; 0 when it is whole.
int topRowCut(const QTableView* grid)
{
    return -grid->rowViewportPosition(grid->rowAt(0));
}

bool rowWhollyShown(const QTableView* grid, int row)
{
    const int top = grid->rowViewportPosition(row);
    return top >= 0 && top + grid->rowHeight(row) <= grid->viewport()->height();
}

constexpr int kRows = 100;

// Every second row a target, and the last one: the targets-only list scrolls too.
std::vector<bool> targets()
{
    std::vector<bool> rows(kRows);
    for (int row = 1; row <= kRows; ++row)
        rows[row - 1] = row % 2 == 0 || row == kRows;
    return rows;
}

} // namespace

class ListWindowScroll : public ListWindowFixture
{
protected:
    struct Move
    {
        const char* what;
        std::function<void(QTableView*)> run;
        bool cursorOnLastRow;
    };

    std::vector<Move> moves()
    {
        const auto last = [](QTableView* grid) { return grid->model()->rowCount(); };
        return {
            {"Ctrl+End",
             [this](QTableView* grid) {
                 setCursor(grid, 1, 0);
                 press(Qt::Key_End, Qt::ControlModifier);
             },
             true},
            {"Page Down to the end",
             [this](QTableView* grid) {
                 setCursor(grid, 1, 1);
                 for (int i = 0; i < 10; ++i)
                     press(Qt::Key_PageDown);
             },
             true},
            {"Down onto the last row",
             [this, last](QTableView* grid) {
                 setCursor(grid, last(grid) - 1, 2);
                 press(Qt::Key_Down);
             },
             true},
            {"the scroll bar dragged to its end",
             [](QTableView* grid) {
                 grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
             },
             false},
            {"Ctrl+End, then the grid made taller",
             [this](QTableView* grid) {
                 setCursor(grid, 1, 0);
                 press(Qt::Key_End, Qt::ControlModifier);
                 grid->resize(grid->width(), grid->height() + 7);
             },
             true},
            {"Ctrl+End, then Up past the top row",
             [this](QTableView* grid) {
                 setCursor(grid, 1, 0);
                 press(Qt::Key_End, Qt::ControlModifier);
                 for (int i = 0; i < 20; ++i)
                     press(Qt::Key_Up);
             },
             false},
        };
    }

    void checkEveryMove(QTableView* grid)
    {
        SCOPED_TRACE(grid->objectName().toStdString());
        const int rowHeight = grid->rowHeight(0);
        // The grid's height is no whole number of rows, so a cut top row would show.
        ASSERT_NE(grid->viewport()->height() % rowHeight, 0);
        ASSERT_GT(grid->model()->rowCount() * rowHeight, 2 * grid->viewport()->height());
        const QSize size = grid->size();
        for (const Move& move : moves()) {
            SCOPED_TRACE(move.what);
            grid->resize(size);
            grid->scrollToTop();
            move.run(grid);
            QApplication::processEvents();
            EXPECT_EQ(topRowCut(grid), 0);
            EXPECT_TRUE(rowWhollyShown(grid, grid->currentIndex().row()));
            if (move.cursorOnLastRow) {
                EXPECT_EQ(cursorRow(grid), grid->model()->rowCount());
            } else {
                EXPECT_NE(grid->rowAt(0), 0) << "the grid did not scroll";
            }
        }
        grid->resize(size);
    }
};

TEST_F(ListWindowScroll, TheTopRowIsNeverCutInEitherGrid)
{
    fill(targets());
    showWindow();
    checkEveryMove(frm.stg());
    switchList(1);
    checkEveryMove(frm.stg2());
}

TEST_F(ListWindowScroll, F5ToATargetOnTheLastRowShowsItWithAWholeTopRow)
{
    fill(targets());
    showWindow();
    QTableView* stg = frm.stg();
    setCursor(stg, kRows - 1, 1);
    press(Qt::Key_F5);
    QApplication::processEvents();
    ASSERT_EQ(cursorRow(stg), kRows);
    EXPECT_EQ(topRowCut(stg), 0);
    EXPECT_TRUE(rowWhollyShown(stg, kRows - 1));
}
