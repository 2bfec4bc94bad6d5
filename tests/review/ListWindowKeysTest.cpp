// F5's jump to the next target row, and the grid keys that must not reach the hidden columns.
#include "ListWindowFixture.h"

#include <QApplication>
#include <QPushButton>

#include <ostream>

namespace {

struct JumpCase
{
    const char* what;
    std::vector<bool> targets;
    int startRow;
    int expectedRow;
};

void PrintTo(const JumpCase& c, std::ostream* out)
{
    *out << c.what;
}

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
    setCursor(stg, c.startRow, 1);

    press(Qt::Key_F5);
    EXPECT_EQ(cursorRow(stg), c.expectedRow);
    EXPECT_EQ(cursorColumn(stg), 1) << "the column stays";
    EXPECT_EQ(QApplication::focusWidget(), stg);
    // The jump leaves the new cursor cell selected on its own, as the grid's cursor moves do.
    const QModelIndexList selected = stg->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), stg->currentIndex());
}

INSTANTIATE_TEST_SUITE_P(Cases, F5Jump, ::testing::ValuesIn(kJumpCases));

class ListWindowKeys : public ListWindowFixture
{
};

TEST_F(ListWindowKeys, F5WithoutTargetBelowStaysHoweverOftenPressed)
{
    fill({true, false, false, false});
    showWindow();
    setCursor(frm.stg(), 2, 0);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_EQ(cursorRow(frm.stg()), 2);
}

TEST_F(ListWindowKeys, F5InTheTargetsOnlyListMovesTheFullListAndKeepsTheFocus)
{
    fill({false, true, false, true});
    showWindow();
    switchList(1);
    ASSERT_FALSE(frm.btnF5()->isEnabled());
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
        if (item == 1)
            switchList(1);
        QTableView* grid = item == 0 ? frm.stg() : frm.stg2();
        SCOPED_TRACE(grid->objectName().toStdString());
        ASSERT_EQ(QApplication::focusWidget(), grid);
        const int lastRow = grid->model()->rowCount();

        setCursor(grid, 2, 3);
        press(Qt::Key_Right);
        EXPECT_EQ(cursorColumn(grid), 3) << "Right in the last visible column";
        EXPECT_EQ(cursorRow(grid), 2);

        setCursor(grid, 1, 2);
        press(Qt::Key_Right);
        EXPECT_EQ(cursorColumn(grid), 3) << "Right inside the visible columns";

        setCursor(grid, 2, 0);
        press(Qt::Key_End);
        EXPECT_EQ(cursorColumn(grid), 3) << "End";
        EXPECT_EQ(cursorRow(grid), 2);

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
