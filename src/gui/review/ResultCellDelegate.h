// How a cell of a result grid is painted: fills, alignment and the selection colour.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QModelIndex;

struct CellStyle
{
    QColor fill;
    QColor text;
    Qt::Alignment alignment;
};

// The look of a cell whose model answers `fill` (BackgroundRole; invalid: the window's base
// colour) and `alignment` (TextAlignmentRole). A selected cell (the current cell or one inside
// the selected range) takes the selection fill over any other.
CellStyle cellStyle(const QVariant& fill, const QVariant& alignment, bool selected);

// Paints every cell of `stg` and `stg2` over completely (the grids' stgDrawCell); also the undo
// window's grids, whose greyed rows answer a text colour (ForegroundRole).
class ResultCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// Fills `rect` and draws `text` in it on one line, cut at the rectangle's edges.
void stgDrawCell(QPainter* painter, const QRect& rect, const CellStyle& style, const QString& text);
