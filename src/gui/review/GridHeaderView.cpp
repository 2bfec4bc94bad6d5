// The header row of a result grid.
#include "GridHeaderView.h"

#include "ResultCellDelegate.h"

#include <QPainter>
#include <QStyleOptionViewItem>

// Each header section goes through the same drawing routine as the data cells, with text, fill and
// alignment taken from the model's headerData, and its grid line is added afterwards. Section
// widths change only through code, and sections ignore clicks and selection.
GridHeaderView::GridHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setStretchLastSection(false);
}

void GridHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const QAbstractItemModel* grid = model();
    if (!grid) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The last pixel column and row carry the grid line, as between the data cells.
    const QRect cellRect = rect.adjusted(0, 0, -1, -1);
    stgDrawCell(painter, cellRect,
                cellStyle(grid->headerData(logicalIndex, Qt::Horizontal, Qt::BackgroundRole),
                          grid->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole),
                          false),
                grid->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString());

    QStyleOptionViewItem option;
    option.initFrom(this);
    const QColor gridColor(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    painter->save();
    painter->setPen(gridColor);
    // Both lines lie on the pixels left out of cellRect: for a section at x = 0 that is 100 wide,
    // the fill covers 0 to 98 and the vertical line is at 99.
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}
