// The header row of a result grid, painted like the POS grid's fixed row.
#pragma once

#include <QHeaderView>

class GridHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit GridHeaderView(QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};
