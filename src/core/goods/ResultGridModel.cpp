// A result grid as a Qt table model over its GridStore.
#include "goods/ResultGridModel.h"

// m_publishedRows is read from m_store, so the store must stay declared before it in the class.
ResultGridModel::ResultGridModel(int columns, QObject* parent)
    : QAbstractTableModel(parent), m_store(columns), m_publishedRows(m_store.gridRowCount())
{
}

ResultGridModel::~ResultGridModel() = default;

void ResultGridModel::setGridRowCount(int rows)
{
    rows = std::max(rows, 1); // the header row stays
    if (rows < m_publishedRows) {
        // Grid rows become view rows by subtracting 1. Going from 10 published grid rows to 4
        // removes view rows 3 to 8 and leaves 0 to 2.
        beginRemoveRows(QModelIndex(), rows - 1, m_publishedRows - 2);
        m_store.setGridRowCount(rows);
        m_publishedRows = rows;
        endRemoveRows();
        return;
    }
    // Rows that were never published may also be dropped here without a signal, since no view
    // knows of them.
    m_store.setGridRowCount(rows);
    // With only the header published, 4097 grid rows make a batch of 4096 and are told; 4096 grid
    // rows still wait.
    if (m_store.gridRowCount() - m_publishedRows >= kPublishBatch)
        publishRows();
}

void ResultGridModel::reorderRows(const std::vector<int>& order)
{
    // Any row may change its place, so views read everything anew. The published count is not
    // touched: rows still waiting need publishRows().
    beginResetModel();
    m_store.reorderRows(order);
    endResetModel();
}

void ResultGridModel::publishRows()
{
    if (m_store.gridRowCount() <= m_publishedRows)
        return;
    // From 1 published grid row to 5 stored ones, view rows 0 to 3 are inserted. The count changes
    // between begin and end because rowCount() reports it, and Qt expects the old number before
    // and the new one after.
    beginInsertRows(QModelIndex(), m_publishedRows - 1, m_store.gridRowCount() - 2);
    m_publishedRows = m_store.gridRowCount();
    endInsertRows();
}

void ResultGridModel::setCell(int column, int gridRow, const QString& text)
{
    // A cell outside the grid is ignored without a word.
    if (column < 0 || column >= gridColumnCount() || gridRow < 0 || gridRow >= gridRowCount())
        return;
    m_store.setCell(column, gridRow, text);
    // Grid row 0 is the header and has its own signal. A row not yet published gets none; views
    // read its text once it is published.
    if (gridRow == 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
    else if (gridRow < m_publishedRows)
        Q_EMIT dataChanged(index(gridRow - 1, column), index(gridRow - 1, column),
                           {Qt::DisplayRole});
}

void ResultGridModel::setGoodsRow(int gridRow, const QString& code, const QString& name,
                                  qint32 newPrice, qint32 oldPrice, bool target)
{
    const int lastColumn = m_store.setGoodsRow(gridRow, code, name, newPrice, oldPrice, target);
    // A negative last column means there is no change to tell the views.
    if (lastColumn >= 0 && gridRow < m_publishedRows)
        Q_EMIT dataChanged(index(gridRow - 1, 0), index(gridRow - 1, lastColumn),
                           {Qt::DisplayRole});
}

void ResultGridModel::fillTargetsFrom(const ResultGridModel& full)
{
    // Built aside first, so that filling a grid from itself reads the old rows.
    GridStore targets = GridStore::targetsOf(full.m_store, gridColumnCount());
    beginResetModel();
    m_store = std::move(targets);
    // All copied rows count as published, so the reset shows them without a publishRows() call.
    m_publishedRows = m_store.gridRowCount();
    endResetModel();
}

int ResultGridModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_publishedRows - 1;
}

int ResultGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : gridColumnCount();
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const
{
    // Rows the store holds but views have not been told of stay hidden, which keeps data() in step
    // with rowCount().
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_publishedRows - 1)
        return QVariant();
    return m_store.cell(index.column(), index.row() + 1);
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_store.cell(section, 0);
    // Vertical headers come from Qt, which numbers from 1: the number shown equals the grid row.
    return QAbstractTableModel::headerData(section, orientation, role);
}
