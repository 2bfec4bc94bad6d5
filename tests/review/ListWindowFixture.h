// A real result list window on the offscreen screen, filled with a few goods rows.
#pragma once

#include "ScriptedDialogs.h"
#include "job/SearchResults.h"
#include "review/listfrm.h"

#include <QTableView>
#include <gtest/gtest.h>

#include <vector>

class ListWindowFixture : public ::testing::Test
{
protected:
    // One data row per entry; true marks a target row. Row r has the code 1000000000r, the
    // new price 1000 + r and, on a target row, a higher old price.
    void fill(const std::vector<bool>& targets);
    // Shows the window and makes it the active one, so that keys reach its focused widget.
    void showWindow();
    // Presses a key on whatever widget has the focus, the way the user would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void switchList(int item);
    void setCursor(QTableView* grid, int gridRow, int column);
    static int cursorRow(const QTableView* grid);
    static int cursorColumn(const QTableView* grid);

    ScriptedDialogs dialogs;
    SearchResults results; // what the list shows: made before the window, gone after it
    TfrmList frm;
};
