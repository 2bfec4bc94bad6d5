// F5's jump to the next target row, and the grid keys that must not reach the hidden columns.
#include "ListWindowFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <ostream>
#include <utility>

namespace {

// A list and the cursor rows before and after one F5. Both rows count from 1, so targets[0]
// describes row 1.
struct JumpCase
{
    const char* what;
    std::vector<bool> targets;
    int startRow;
    int expectedRow;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of JumpCase.
void PrintTo(const JumpCase& c, std::ostream* out)
{
    *out << c.what;
}

// The jump looks only below the cursor, except from the last row, where it starts over at the top.
// With targets in rows 2 and 4 of five, row 4 stays put because row 5 is still below it, while row
// 5 goes to row 2. Where the last row is the only target, starting over leads back to it.
const JumpCase kJumpCases[] = {
    {"to the next target below", {false, true, false, true, false}, 1, 2},
    {"from a target to the next one", {false, true, false, true, false}, 2, 4},
    {"from between two targets", {false, true, false, true, false}, 3, 4},
    {"no target below stays", {false, true, false, true, false}, 4, 4},
    {"from the last row to the first target", {false, true, false, true, false}, 5, 2},
    {"last row target from the top", {false, false, true}, 1, 3},
    {"last row target from itself", {false, false, true}, 3, 3},
    {"only row 1 target, from the last row", {true, false, false}, 3, 1},
    {"only row 1 target, from row 1", {true, false, false}, 1, 1},
    {"only row 1 target, from row 2", {true, false, false}, 2, 2},
    {"row 1 and last row targets, from the last", {true, false, true}, 3, 1},
    {"single data row", {true}, 1, 1},
};

} // namespace

class F5Jump : public ListWindowFixture, public ::testing::WithParamInterface<JumpCase>
{
};

TEST_P(F5Jump, MovesTheCursorOfTheFullList)
{
    const JumpCase& c = GetParam();
    fill(c.targets);
    showWindow();
    QTableView* stg = frm.stg();
    // Column 1 instead of 0, so that a jump which reset the column would be noticed.
    setCursor(stg, c.startRow, 1);

    press(Qt::Key_F5);
    EXPECT_EQ(cursorRow(stg), c.expectedRow);
    EXPECT_EQ(cursorColumn(stg), 1) << "the column stays";
    EXPECT_EQ(QApplication::focusWidget(), stg);
    // The jump leaves the new cursor cell selected on its own, as the grid's cursor moves do.
    const QModelIndexList selected = stg->selectionModel()->selectedIndexes();
    // Stops here on an empty selection, since front() needs an element.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), stg->currentIndex());
}

INSTANTIATE_TEST_SUITE_P(Cases, F5Jump, ::testing::ValuesIn(kJumpCases));

class ListWindowKeys : public ListWindowFixture
{
};

// The only target is above the cursor, and row 2 is not the last row, so nothing may move.
// Repeating the key matters: had a press slipped down to the last row, a later one would start
// over and land on row 1.
TEST_F(ListWindowKeys, F5WithoutTargetBelowStaysHoweverOftenPressed)
{
    fill({true, false, false, false});
    showWindow();
    setCursor(frm.stg(), 2, 0);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_EQ(cursorRow(frm.stg()), 2);
}

// F5 works as a key here although its button is disabled. It steps the full list's cursor from 1
// to 2 to 4 while the other grid keeps both the focus and its own cursor.
TEST_F(ListWindowKeys, F5InTheTargetsOnlyListMovesTheFullListAndKeepsTheFocus)
{
    fill({false, true, false, true});
    showWindow();
    switchList(1);
    ASSERT_FALSE(frm.btnF5()->isEnabled());
    // Moves the cursor through the selection model, which leaves the focus on the targets-only
    // grid.
    setCursor(frm.stg(), 1, 0);

    press(Qt::Key_F5);
    EXPECT_EQ(cursorRow(frm.stg()), 2);
    press(Qt::Key_F5);
    EXPECT_EQ(cursorRow(frm.stg()), 4);
    EXPECT_EQ(QApplication::focusWidget(), frm.stg2());
    EXPECT_EQ(cursorRow(frm.stg2()), 1) << "the shown list's cursor is not moved";
}

TEST_F(ListWindowKeys, CursorStaysInTheVisibleColumnsOfBothGrids)
{
    fill({true, false, true, true});
    showWindow();
    for (int item : {0, 1}) {
        // The full list is shown at first, so only the second pass has to switch.
        if (item == 1)
            switchList(1);
        QTableView* grid = item == 0 ? frm.stg() : frm.stg2();
        SCOPED_TRACE(grid->objectName().toStdString());
        ASSERT_EQ(QApplication::focusWidget(), grid);
        // The row count leaves out the header, so it is also the grid row of the last data row: 4
        // in the full list, 3 in the targets-only one.
        const int lastRow = grid->model()->rowCount();

        // Column 3 is the last visible one. The row is checked as well, so that Right neither
        // enters a hidden column nor wraps to the next row.
        setCursor(grid, 2, 3);
        press(Qt::Key_Right);
        EXPECT_EQ(cursorColumn(grid), 3) << "Right in the last visible column";
        EXPECT_EQ(cursorRow(grid), 2);

        // The counterpart: Right must still move from column 2 to 3.
        setCursor(grid, 1, 2);
        press(Qt::Key_Right);
        EXPECT_EQ(cursorColumn(grid), 3) << "Right inside the visible columns";

        setCursor(grid, 2, 0);
        press(Qt::Key_End);
        EXPECT_EQ(cursorColumn(grid), 3) << "End";
        EXPECT_EQ(cursorRow(grid), 2);

        // Only the row is fixed for Ctrl+End; any visible column will do.
        setCursor(grid, 1, 1);
        press(Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(cursorRow(grid), lastRow) << "Ctrl+End";
        EXPECT_GE(cursorColumn(grid), 0);
        EXPECT_LE(cursorColumn(grid), 3);

        setCursor(grid, 1, 3);
        press(Qt::Key_Right, Qt::ShiftModifier);
        EXPECT_EQ(cursorColumn(grid), 3) << "Shift+Right";
    }
}

namespace {

// The selected cells of `grid` as (grid row, column) pairs, in row then column order.
std::vector<std::pair<int, int>> selectedCells(const QTableView* grid)
{
    // The selection model promises no order for its indexes, so they are sorted before tests
    // compare them with a fixed list.
    std::vector<std::pair<int, int>> cells;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
        cells.emplace_back(index.row() + 1, index.column());
    std::sort(cells.begin(), cells.end());
    return cells;
}

using Cells = std::vector<std::pair<int, int>>;

} // namespace

// A Shift+arrow range runs from the grid's anchor to the cursor, so F5 has to move the anchor
// along with the cursor. After the jump from row 2 to 4, Shift+Down must select rows 4 and 5; an
// anchor left behind would give rows 2 to 5.
TEST_F(ListWindowKeys, ShiftArrowAfterF5ExtendsFromTheRowF5MovedTo)
{
    fill({false, false, false, true, false, true});
    showWindow();
    QTableView* stg = frm.stg();
    // The grid's own move leaves its range anchor on row 2.
    press(Qt::Key_Down);
    ASSERT_EQ(cursorRow(stg), 2);

    press(Qt::Key_F5);
    ASSERT_EQ(cursorRow(stg), 4);
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(cursorRow(stg), 5);
    EXPECT_EQ(selectedCells(stg), (Cells{{4, 0}, {5, 0}}));

    // The first Up shrinks the range to row 4 and the second extends it upwards, with row 4 still
    // the anchor.
    press(Qt::Key_Up, Qt::ShiftModifier);
    press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(cursorRow(stg), 3);
    EXPECT_EQ(selectedCells(stg), (Cells{{3, 0}, {4, 0}}));

    // Up without Shift ends the range and puts the cursor above the target in row 4 again, ready
    // for another jump.
    press(Qt::Key_Up);
    ASSERT_EQ(cursorRow(stg), 2);
    // F5 acts whatever modifiers are held; Shift does not turn its jump into a range. Pressed
    // through the window system, so that the application sees Shift held.
    QTest::keyClick(frm.windowHandle(), Qt::Key_F5, Qt::ShiftModifier);
    // The click's own release of Shift leaves the application believing Shift is held.
    QTest::keyRelease(frm.windowHandle(), Qt::Key_Shift);
    // A Shift still held would affect the steps that follow, so the release is confirmed first.
    ASSERT_EQ(QApplication::keyboardModifiers(), Qt::NoModifier);
    ASSERT_EQ(cursorRow(stg), 4);
    // A jump treated as a range would have selected rows 2 to 4.
    EXPECT_EQ(selectedCells(stg), (Cells{{4, 0}}));
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedCells(stg), (Cells{{4, 0}, {5, 0}}));
}

// F5 is pressed while the other grid has the focus, so the full list's anchor must move without
// that grid getting the key. The cursor goes from row 3 to 5. Back in the full list, Shift+Right
// must select two cells of row 5; an anchor left on row 3 would add rows 3 and 4.
TEST_F(ListWindowKeys, ShiftArrowAfterF5InTheTargetsOnlyListExtendsFromThatRowBackInTheFullList)
{
    fill({false, true, false, false, true, false});
    showWindow();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(cursorRow(frm.stg()), 3);

    switchList(1);
    press(Qt::Key_F5);
    ASSERT_EQ(cursorRow(frm.stg()), 5);
    switchList(0);
    ASSERT_EQ(QApplication::focusWidget(), frm.stg());
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selectedCells(frm.stg()), (Cells{{5, 0}, {5, 1}}));
}

// No cursor is set before the switch, so the first range in the targets-only list depends on the
// anchor the switch leaves. Down and Right with Shift must span a block of two rows and two
// columns from row 1, column 0.
TEST_F(ListWindowKeys, ShiftArrowAfterTheFirstSwitchExtendsFromTheFirstTargetRow)
{
    fill({true, false, true, true, false, true});
    showWindow();
    switchList(1);
    QTableView* stg2 = frm.stg2();
    ASSERT_EQ(QApplication::focusWidget(), stg2);
    ASSERT_EQ(cursorRow(stg2), 1);
    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selectedCells(stg2), (Cells{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}
