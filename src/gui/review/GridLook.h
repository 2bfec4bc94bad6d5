// The look every grid of the windows shares with the list window's: the header and the rows of
// one fixed height, the cell drawing, no row numbers, no editing, Tab leaving the grid, no word
// wrap and no corner button. What differs (selection, scrolling) each window sets itself.
#pragma once

class QAbstractItemDelegate;
class QAbstractItemModel;
class QTableView;

namespace GridLook {

constexpr int kRowHeight = 24;

void apply(QTableView* grid, QAbstractItemModel* model, QAbstractItemDelegate* delegate);

} // namespace GridLook
