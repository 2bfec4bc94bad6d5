// A real result list window on the offscreen screen, filled with a few goods rows.
#include "ListWindowFixture.h"

#include "goods/GoodsMaster.h"
#include "review/ResultGridModel.h"

#include <QApplication>
#include <QRadioButton>
#include <QTest>

// Fills the window's own model. Rows are numbered from 1 in codes, names and prices, while targets
// is indexed from 0.
void ListWindowFixture::fill(const std::vector<bool>& targets)
{
    ResultGridModel& grid = *frm.stgModel();
    grid.setHeaderText(ResultGridModel::kNewPriceColumn, QStringLiteral("税込(8%)"));
    grid.setHeaderText(ResultGridModel::kOldPriceColumn, QStringLiteral("税込(5%)"));
    // Makes a repeated call replace the earlier rows instead of adding to them.
    results.clear();
    for (int row = 1; row <= int(targets.size()); ++row) {
        const bool target = targets[row - 1];
        // The row is padded to two digits, so row 3 gets the code 100000000003.
        const GoodsRecord goods{QStringLiteral("1000000000%1").arg(row, 2, 10, QLatin1Char('0')),
                                QStringLiteral("商品%1").arg(row),
                                0,
                                0,
                                {},
                                {}};
        // Row 2 costs 1002 now and 1102 before if it is a target, and 1002 both times if not.
        results.append(goods, 1000 + row, target ? 1100 + row : 1000 + row, target);
    }
    grid.showAll(&results);
}

void ListWindowFixture::showWindow()
{
    frm.show();
    frm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frm));
    // Handles events still queued after the activation before a test sends keys.
    QApplication::processEvents();
}

void ListWindowFixture::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Looked up at each press, so keys follow the focus when a test switches lists.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key(key), modifiers);
}

void ListWindowFixture::switchList(int item)
{
    // Clicks the button so that its click handling runs too. Any item but 1 chooses the full list.
    frm.findChild<QRadioButton*>(item == 1 ? "grpItem1" : "grpItem0")->click();
}

void ListWindowFixture::setCursor(QTableView* grid, int gridRow, int column)
{
    const QModelIndex index = grid->model()->index(gridRow - 1, column);
    // Drops the earlier selection, leaving the new cursor cell as the only selected one.
    grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

int ListWindowFixture::cursorRow(const QTableView* grid)
{
    // An invalid index has row -1, so a grid without a cursor gives 0.
    return grid->currentIndex().row() + 1;
}

int ListWindowFixture::cursorColumn(const QTableView* grid)
{
    return grid->currentIndex().column();
}
