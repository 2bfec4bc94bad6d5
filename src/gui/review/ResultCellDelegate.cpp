// How a cell of a result grid is painted.
#include "ResultCellDelegate.h"

#include "review/CellColours.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

CellStyle cellStyle(const QVariant& fill, const QVariant& alignment, bool selected)
{
    CellStyle style{QGuiApplication::palette().color(QPalette::Base), Qt::black,
                    Qt::AlignLeft | Qt::AlignVCenter};
    if (fill.canConvert<QColor>())
        style.fill = fill.value<QColor>();
    if (alignment.isValid())
        style.alignment = alignment.value<Qt::Alignment>();
    if (selected)
        style.fill = CellColours::kSelectionFill;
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
    // The grid's cursor cell is always part of the selection, with or without the focus.
    bool selected = option.state.testFlag(QStyle::State_Selected);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        selected = selected || view->currentIndex() == index;
    painter->setFont(option.font);
    CellStyle style =
        cellStyle(index.data(Qt::BackgroundRole), index.data(Qt::TextAlignmentRole), selected);
    // A model may grey the text of rows that are only shown (the undo window's).
    if (const QVariant text = index.data(Qt::ForegroundRole); text.canConvert<QColor>())
        style.text = text.value<QColor>();
    stgDrawCell(painter, option.rect, style, index.data(Qt::DisplayRole).toString());
}
