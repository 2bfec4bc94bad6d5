// How a cell of a result grid is painted.
#include "ResultCellDelegate.h"

#include "goods/ResultGridModel.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

const QColor ResultCellDelegate::kHeaderFill = QColor(132, 251, 230);
const QColor ResultCellDelegate::kTargetFill = QColor(255, 128, 128);
const QColor ResultCellDelegate::kSelectionFill = QColor(41, 120, 252);

namespace {

Qt::Alignment dataAlignment(int column)
{
    switch (column) {
    case ResultGridModel::kCodeColumn:
        return Qt::AlignHCenter;
    case ResultGridModel::kNewPriceColumn:
    case ResultGridModel::kOldPriceColumn:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

} // namespace

CellStyle cellStyle(const ResultGridModel& grid, int gridRow, int column, bool selected)
{
    CellStyle style{QGuiApplication::palette().color(QPalette::Base), Qt::black, Qt::AlignLeft};
    if (gridRow == 0) {
        style.alignment = Qt::AlignHCenter;
        style.fill = ResultCellDelegate::kHeaderFill;
    } else {
        style.alignment = dataAlignment(column);
        // Only the price side of a target row is coloured; code and name stay plain.
        if (column >= ResultGridModel::kNewPriceColumn && grid.isTarget(gridRow))
            style.fill = ResultCellDelegate::kTargetFill;
    }
    if (selected)
        style.fill = ResultCellDelegate::kSelectionFill;
    style.alignment |= Qt::AlignVCenter;
    return style;
}

void stgDrawCell(QPainter* painter, const QRect& rect, const CellStyle& style, const QString& text)
{
    painter->save();
    painter->fillRect(rect, style.fill);
    painter->setClipRect(rect);
    painter->setPen(style.text);
    painter->drawText(rect, int(style.alignment) | Qt::TextSingleLine, text);
    painter->restore();
}

void ResultCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const auto* grid = qobject_cast<const ResultGridModel*>(index.model());
    if (!grid) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The grid's cursor cell is always part of the selection, with or without the focus.
    bool selected = option.state.testFlag(QStyle::State_Selected);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        selected = selected || view->currentIndex() == index;
    painter->setFont(option.font);
    stgDrawCell(painter, option.rect, cellStyle(*grid, index.row() + 1, index.column(), selected),
                index.data(Qt::DisplayRole).toString());
}
