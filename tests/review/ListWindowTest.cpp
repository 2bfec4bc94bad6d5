// The result list window as the user sees it: painting, the two lists, F1, F10 and the ways
// it must not close.
#include "ListWindowFixture.h"

#include "platform/AppError.h"
#include "review/ResultGridModel.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// The two tests in which F1 asks share this text: one answers No, the other answers Yes twice.
const QString kQuitQuestion = QStringLiteral("入れ替えずに終了しますか？");

// Grabs the viewport alone, without the headers, so image coordinates are the same as those of
// visualRect(). Pending events run first, so that layout and scrolling still waiting in the queue
// are done before the picture is taken.
QImage renderGrid(QTableView* grid)
{
    QApplication::processEvents();
    return grid->viewport()->grab().toImage();
}

// A point of the cell's own fill: its top-left corner, away from the text and the grid line.
QColor fillOf(const QImage& image, const QTableView* grid, int gridRow, int column)
{
    // Grid rows count the header as row 0, while the model's rows start below it: grid row 2 is
    // model row 1. Columns are the same in both.
    const QRect cell = grid->visualRect(grid->model()->index(gridRow - 1, column));
    return image.pixelColor(cell.topLeft() + QPoint(1, 1));
}

// Counts the pixels whose red, green and blue are all below 64. The cell fills do not count:
// #2978fc has a blue of 252 and #ff8080 a red of 255. The rect must lie inside the image. QRect's
// right() and bottom() are the last pixels inside it, hence the <= in both loops.
int darkPixels(const QImage& image, const QRect& rect)
{
    int dark = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            dark += pixel.red() < 64 && pixel.green() < 64 && pixel.blue() < 64;
        }
    }
    return dark;
}

// The columns of `rect` that hold dark (text) pixels: from the first to the last, 0 when none.
int inkWidth(const QImage& image, const QRect& rect)
{
    int first = -1;
    int last = -1;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        // One pixel column at a time, over the full height of the rect. A blank column is skipped
        // without ending the search, so the gaps between letters count towards the width.
        if (darkPixels(image, QRect(x, rect.top(), 1, rect.height())) == 0)
            continue;
        if (first < 0)
            first = x;
        last = x;
    }
    // Both ends are included: ink from x = 10 to x = 14 is 5 wide.
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own. Each test runs on a
// fresh fixture object, so the window, results and scripted answers do not carry over.
class ListWindow : public ListWindowFixture
{
};

TEST_F(ListWindow, PaintsHeaderTargetPricesAndCursorCell)
{
    fill({false, true, false});
    showWindow();
    QTableView* stg = frm.stg();
    // The cursor goes on a price cell of the target row, where the target fill and the cursor
    // colour compete. Column 2 of the same row stays free to show the target fill.
    setCursor(stg, 2, 3);

    QImage image = renderGrid(stg);
    EXPECT_EQ(fillOf(image, stg, 2, 2).name(), "#ff8080") << "target price cell";
    EXPECT_EQ(fillOf(image, stg, 2, 0).name(), "#ffffff") << "target code cell";
    EXPECT_EQ(fillOf(image, stg, 1, 2).name(), "#ffffff") << "plain price cell";
    EXPECT_EQ(fillOf(image, stg, 2, 3).name(), "#2978fc") << "cursor on a target price";
    const QRect cursorCell = stg->visualRect(stg->currentIndex());
    EXPECT_GT(darkPixels(image, cursorCell), 0) << "black price text on the cursor cell";
    const QRect targetCell = stg->visualRect(stg->model()->index(1, 2));
    EXPECT_GT(darkPixels(image, targetCell), 0) << "black price text on the target fill";

    const QImage header = stg->horizontalHeader()->grab().toImage();
    const int priceHeader = stg->horizontalHeader()->sectionViewportPosition(2);
    EXPECT_EQ(header.pixelColor(priceHeader + 2, 2).name(), "#84fbe6");
    EXPECT_GT(darkPixels(header, QRect(priceHeader, 0, 85, header.height())), 0) << "header text";

    // The cursor keeps its colour when the grid loses the focus.
    frm.findChild<QRadioButton*>("grpItem0")->setFocus();
    // With the focus still in the grid, the check below would only repeat the one above.
    ASSERT_FALSE(stg->hasFocus());
    image = renderGrid(stg);
    EXPECT_EQ(fillOf(image, stg, 2, 3).name(), "#2978fc");
}

TEST_F(ListWindow, SelectedRangeIsPaintedInTheSelectionColour)
{
    fill({true, true, false});
    showWindow();
    QTableView* stg = frm.stg();
    setCursor(stg, 1, 0);
    // With Shift the selection grows from its starting cell: Down and Right from row 1, column 0
    // select rows 1 and 2 in columns 0 and 1, four cells.
    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);

    const QImage image = renderGrid(stg);
    for (int row = 1; row <= 2; ++row) {
        for (int column = 0; column <= 1; ++column)
            EXPECT_EQ(fillOf(image, stg, row, column).name(), "#2978fc")
                << "row " << row << " column " << column;
    }
    EXPECT_EQ(fillOf(image, stg, 1, 2).name(), "#ff8080") << "outside the range";

    // The view itself may move the cursor without selecting (as when it takes the focus
    // with no cursor yet); the cursor cell is painted as selected all the same.
    const QModelIndex moved = stg->model()->index(2, 3);
    stg->selectionModel()->clearSelection();
    // NoUpdate moves the current index and leaves the selection empty. The assertion after it
    // makes sure the colour can come only from the cell being current.
    stg->selectionModel()->setCurrentIndex(moved, QItemSelectionModel::NoUpdate);
    ASSERT_FALSE(stg->selectionModel()->isSelected(moved));
    EXPECT_EQ(fillOf(renderGrid(stg), stg, 3, 3).name(), "#2978fc");
}

TEST_F(ListWindow, HeaderShowsARateTextWithMarkupAsWritten)
{
    fill({true, false});
    const QString header = QStringLiteral("税込(<b>8</b>%)");
    frm.stgModel()->setHeaderText(ResultGridModel::kNewPriceColumn, header);
    showWindow();
    QHeaderView* headerView = frm.stg()->horizontalHeader();
    const QImage image = headerView->grab().toImage();
    const int left = headerView->sectionViewportPosition(ResultGridModel::kNewPriceColumn);
    const int width = headerView->sectionSize(ResultGridModel::kNewPriceColumn);
    // The last pixel column and row of the section stay outside the rect, so a dark line there is
    // not taken for text.
    const QRect cell(left, 0, width - 1, image.height() - 1);

    // Read as markup the text would shrink to "税込(8%)"; written out it fills the cell, cut at
    // its edges.
    const QFontMetrics metrics = headerView->fontMetrics();
    // Text wider than the section is cut, so its ink can be no wider than the cell.
    const int asWritten = qMin(metrics.horizontalAdvance(header), cell.width());
    // Keeps the two readings apart: they must differ by more than 8 pixels, twice the tolerance of
    // 4 below. If the short text took 70 pixels, the expected width would be at least 79, and ink
    // of about 70 would fail.
    ASSERT_GT(asWritten, metrics.horizontalAdvance(QStringLiteral("税込(8%)")) + 8);
    EXPECT_NEAR(inkWidth(image, cell), asWritten, 4);
}

TEST_F(ListWindow, TargetsOnlyListIsASnapshotTakenOnTheFirstSwitch)
{
    fill({true, false, true, false});
    showWindow();
    ResultGridModel& full = *frm.stgModel();
    ResultGridModel& targets = *frm.stg2Model();
    EXPECT_FALSE(frm.stg2Filled());

    switchList(1);
    EXPECT_TRUE(frm.stg2Filled());
    ASSERT_EQ(targets.gridRowCount(), 3);
    // Grid rows of the full list expected in the targets-only one: the header, then the targets in
    // rows 1 and 3.
    const int sourceRows[] = {0, 1, 3};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(targets.cell(column, row), full.cell(column, sourceRows[row]))
                << "row " << row << " column " << column;
    }
    // The refill keeps the grid's column layout.
    QTableView* stg2 = frm.stg2();
    EXPECT_EQ(stg2->columnWidth(1), 320);
    EXPECT_EQ(stg2->columnWidth(3), 85);
    EXPECT_TRUE(stg2->isColumnHidden(4));
    EXPECT_FALSE(stg2->isColumnHidden(3));

    // The replacement rewrites stg later; the targets-only list keeps the old prices.
    const QString before = targets.cell(2, 2);
    results.setExchanged(2); // grid row 3
    full.refresh();
    EXPECT_EQ(full.cell(2, 3), QStringLiteral("1103"));
    switchList(0);
    // This second switch must not fill the list again: a new snapshot would bring 1103 into the
    // cell compared below.
    switchList(1);
    EXPECT_EQ(targets.gridRowCount(), 3);
    EXPECT_EQ(targets.cell(2, 2), before);
}

TEST_F(ListWindow, SwitchingTheListSwapsGridsButtonAndFocus)
{
    fill({false, true});
    showWindow();
    QTableView* stg = frm.stg();
    QTableView* stg2 = frm.stg2();
    EXPECT_EQ(QApplication::focusWidget(), stg) << "the full list has the focus at first";
    EXPECT_FALSE(stg2->isVisible());

    switchList(1);
    EXPECT_FALSE(stg->isVisible());
    EXPECT_TRUE(stg2->isVisible());
    // The second grid takes exactly the place of the first, so the list changes without anything
    // moving.
    EXPECT_EQ(stg2->geometry(), stg->geometry());
    EXPECT_FALSE(frm.btnF5()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), stg2);

    switchList(0);
    EXPECT_TRUE(stg->isVisible());
    EXPECT_FALSE(stg2->isVisible());
    EXPECT_TRUE(frm.btnF5()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), stg);
}

TEST_F(ListWindow, F1AnsweredNoKeepsTheWindow)
{
    fill({true});
    showWindow();
    int ended = 0;
    // Counts the calls instead of ending anything, so the test can go on and check the window
    // afterwards.
    frm.endProgram = [&] { ++ended; };
    // One question only: the key must not come through the window a second time.
    dialogs.expect(kQuitQuestion, DialogAnswer::No, QStringLiteral("確認"));
    press(Qt::Key_F1);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(frm.isVisible());
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_TRUE(dialogs.asked().front().yesNo);
    EXPECT_EQ(dialogs.asked().front().icon, DialogIcon::Question);
}

TEST_F(ListWindow, F1AndItsButtonAnsweredYesEndTheProgram)
{
    fill({true});
    showWindow();
    int ended = 0;
    frm.endProgram = [&] { ++ended; };
    // One answer for each question: the first for the key, the second for the button.
    dialogs.expect(kQuitQuestion, DialogAnswer::Yes).expect(kQuitQuestion, DialogAnswer::Yes);
    press(Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(ended, 1);
    frm.btnF1()->click();
    EXPECT_EQ(ended, 2);
}

TEST_F(ListWindow, F1AfterTheReplacementEndsWithoutAsking)
{
    fill({true});
    showWindow();
    int ended = 0;
    frm.endProgram = [&] { ++ended; };
    // No dialog is scripted here: once the window is marked done, F1 must go straight to
    // endProgram.
    frm.markDone();
    press(Qt::Key_F1);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(dialogs.asked().isEmpty());
}

TEST_F(ListWindow, F10RunsTheReplacementOnlyWhileItsButtonIsEnabled)
{
    fill({true});
    showWindow();
    int runs = 0;
    frm.onReplace = [&] { ++runs; };
    press(Qt::Key_F10);
    EXPECT_EQ(runs, 1);
    // A modifier held down does not stop the key; F1 is pressed with Shift above for the same
    // reason.
    press(Qt::Key_F10, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    frm.btnF10()->click();
    EXPECT_EQ(runs, 3);

    frm.markDone();
    EXPECT_FALSE(frm.btnF10()->isEnabled());
    EXPECT_EQ(frm.Label3()->text(), QStringLiteral("入れ替え終了"));
    press(Qt::Key_F10);
    frm.btnF10()->click();
    // click() does nothing on a disabled button, so the handler is called directly too: it must
    // refuse by itself once the replacement is done.
    frm.btnF10Click();
    EXPECT_EQ(runs, 3);
}

TEST_F(ListWindow, InputDuringTheReplacementIsHeldBack)
{
    fill({true, false, true});
    showWindow();
    int runs = 0;
    int ended = 0;
    // Starts as true, so the check below fails if the callback never runs.
    bool groupEnabledDuringRun = true;
    frm.endProgram = [&] { ++ended; };
    // Called from inside the F10 press below, while the window counts as running. The presses and
    // clicks in it are therefore nested in that run; if F10 were let through, the callback would
    // enter itself again and runs would pass 1.
    frm.onReplace = [&] {
        ++runs;
        groupEnabledDuringRun = frm.grp()->isEnabled();
        // What the user may press while the run lets pending input through.
        press(Qt::Key_F10);
        press(Qt::Key_F1);
        press(Qt::Key_F5);
        frm.btnF10()->click();
        frm.btnF1()->click();
        frm.btnF5()->click();
    };
    press(Qt::Key_F10);

    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(dialogs.asked().isEmpty());
    EXPECT_FALSE(groupEnabledDuringRun);
    // Row 3 is the next target, where F5 would otherwise have taken the cursor.
    EXPECT_EQ(cursorRow(frm.stg()), 1) << "F5 did not move the cursor during the run";
    EXPECT_TRUE(frm.grp()->isEnabled());
    EXPECT_FALSE(frm.isRunning());
}

TEST_F(ListWindow, ErrorOutOfTheReplacementIsShownAndTheWindowGoesOn)
{
    fill({true});
    showWindow();
    int runs = 0;
    frm.onReplace = [&] {
        ++runs;
        // The window must catch this itself and show the message: let out of press(), it would
        // fail the test, and Qt does not support exceptions passing through its event handling.
        throw AppError(QStringLiteral("レコードがロックされています"));
    };
    dialogs.expect(QStringLiteral("レコードがロックされています"));
    press(Qt::Key_F10);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(frm.isRunning());
    EXPECT_TRUE(frm.grp()->isEnabled());
    EXPECT_TRUE(frm.btnF10()->isEnabled());

    // Scripted afresh, since the second run brings a second message.
    dialogs.expect(QStringLiteral("レコードがロックされています"));
    press(Qt::Key_F10);
    EXPECT_EQ(runs, 2) << "a stopped run may be started again";
}

TEST_F(ListWindow, NeitherEscapeNorCloseNorEnterLeavesTheWindow)
{
    fill({true, true});
    showWindow();
    int runs = 0;
    int ended = 0;
    frm.onReplace = [&] { ++runs; };
    frm.endProgram = [&] { ++ended; };

    press(Qt::Key_Escape);
    EXPECT_TRUE(frm.isVisible());
    // close() returns false when the window refuses the close event.
    EXPECT_FALSE(frm.close());
    EXPECT_TRUE(frm.isVisible());
    // Return and the keypad's Enter are different key codes, so both are tried. Neither may set
    // off a button: runs and ended stay 0.
    press(Qt::Key_Return);
    press(Qt::Key_Enter);
    EXPECT_TRUE(frm.isVisible());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(ended, 0);

    // Shows that the refusal above is a state of the window that can be lifted: the same close()
    // now succeeds.
    frm.allowClose();
    EXPECT_TRUE(frm.close());
}

TEST_F(ListWindow, ReplacementLabels)
{
    frm.setCounts(1234, 12);
    showWindow();
    EXPECT_EQ(frm.Label1()->text(), QStringLiteral("検索件数：1234件"));
    EXPECT_EQ(frm.Label2()->text(), QStringLiteral("入替対象件数：12件"));
    EXPECT_FALSE(frm.Label3()->isVisible());
    // A QLabel left on automatic format would read text that looks like markup as rich text.
    for (const QLabel* label : {frm.Label1(), frm.Label2(), frm.Label3()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();

    // The running state swaps the labels: the two counts give way to Label3, which then carries
    // the progress texts.
    frm.setRunningLabels();
    EXPECT_FALSE(frm.Label1()->isVisible());
    EXPECT_FALSE(frm.Label2()->isVisible());
    EXPECT_TRUE(frm.Label3()->isVisible());
    EXPECT_EQ(frm.Label3()->text(), QStringLiteral("バックアップ中"));

    frm.setProgressCaption(QStringLiteral("進捗状況 33 %"), Qt::blue);
    EXPECT_EQ(frm.Label3()->text(), QStringLiteral("進捗状況 33 %"));
    EXPECT_EQ(frm.Label3()->palette().color(QPalette::WindowText), QColor(Qt::blue));
}
