#include "GridLook.h"

#include "GridHeaderView.h"

#include <QHeaderView>
#include <QTableView>

void GridLook::apply(QTableView* grid, QAbstractItemModel* model, QAbstractItemDelegate* delegate)
{
    auto* header = new GridHeaderView(grid);
    header->setFixedHeight(kRowHeight);
    grid->setHorizontalHeader(header);
    grid->setModel(model);
    grid->setItemDelegate(delegate);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control (the other grid, a button), as on the POS.
    grid->setTabKeyNavigation(false);
    grid->setWordWrap(false);
    grid->setCornerButtonEnabled(false);
}
