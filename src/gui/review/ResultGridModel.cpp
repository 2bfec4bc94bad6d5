// A result grid as a read-only Qt table model over the search's typed results.
#include "ResultGridModel.h"

#include "review/CellColours.h"

#include "job/SearchResults.h"

// Search results reach the views in one of two modes. Live, grid row n is simply result n - 1; as
// a snapshot, the list of rows and their exchanged flags are frozen, while codes, names and prices
// are still read from the shared results. Both modes meet in rowOf, on which cell and isTarget
// rest, and data turns their answers into Qt roles.
ResultGridModel::ResultGridModel(int columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns), m_header(columns)
{
}

ResultGridModel::~ResultGridModel() = default;

void ResultGridModel::setHeaderText(int column, const QString& text)
{
    // The 5-column list ignores a text for column 5 here instead of indexing past m_header.
    if (column < 0 || column >= m_columns)
        return;
    m_header[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void ResultGridModel::showAll(const SearchResults* results)
{
    // The row count may change with the new source, so the swap sits inside a reset; the views
    // then drop their indexes, the current cell included.
    beginResetModel();
    m_results = results;
    m_snapshot = false;
    m_snapshotRows.clear();
    endResetModel();
}

void ResultGridModel::showTargetsOf(const ResultGridModel& full)
{
    beginResetModel();
    m_results = full.m_results;
    m_snapshot = true;
    m_snapshotRows.clear();
    for (int column = 0; column < m_columns; ++column)
        m_header[column] = full.m_header.value(column);
    // Grid rows start at 1 because 0 is the header. If `full` has no results yet, rowOf fails
    // before m_results is dereferenced, and the snapshot stays empty with a gridRowCount of 1.
    for (int row = 1; row < full.gridRowCount(); ++row) {
        int result = 0;
        bool exchanged = false;
        if (full.rowOf(row, &result, &exchanged) && m_results->isTarget(result))
            m_snapshotRows.push_back({result, exchanged});
    }
    endResetModel();
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

void ResultGridModel::refresh()
{
    // An empty grid has no valid corner indexes to announce. dataChanged covers changed contents
    // only, so the number of rows must be the same as before.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, m_columns - 1));
}

int ResultGridModel::dataRowCount() const
{
    if (m_snapshot)
        return int(m_snapshotRows.size());
    // Without results this gives 2 - 1 = 1, the single blank row.
    return m_results ? m_results->size() : kDesignRowCount - 1;
}

int ResultGridModel::gridRowCount() const
{
    return dataRowCount() + 1;
}

bool ResultGridModel::rowOf(int gridRow, int* result, bool* exchanged) const
{
    // The blank row passes the range test but has no result, hence the extra null check. On false
    // the outputs are left untouched.
    if (gridRow < 1 || gridRow > dataRowCount() || !m_results)
        return false;
    if (m_snapshot) {
        const SnapshotRow& row = m_snapshotRows[size_t(gridRow - 1)];
        *result = row.result;
        *exchanged = row.exchanged;
    } else {
        *result = gridRow - 1;
        *exchanged = m_results->isExchanged(*result);
    }
    return true;
}

QString ResultGridModel::cell(int column, int row) const
{
    if (column < 0 || column >= m_columns)
        return {};
    if (row == 0)
        return m_header[column];
    int result = 0;
    bool exchanged = false;
    if (!rowOf(row, &result, &exchanged))
        return {};
    const SearchResults& results = *m_results;
    // After the exchange a row shows its former previous-rate price as the current one and
    // the other way round.
    const qint32 shownNew = exchanged ? results.oldPrice(result) : results.newPrice(result);
    // With newPrice 110 and oldPrice 108, an exchanged target row shows 108 in column 2 and 110 in
    // column 3, while column 5 stays at 108.
    const qint32 shownOld = exchanged ? results.newPrice(result) : results.oldPrice(result);
    switch (column) {
    case kCodeColumn:
        return results.code(result);
    case kNameColumn:
        return results.name(result);
    case kNewPriceColumn:
        return QString::number(shownNew);
    case kOldPriceColumn:
        return QString::number(shownOld);
    case kMarkerColumn:
        return results.isTarget(result) ? kTargetMarker : QString();
    case kSavedPriceColumn:
        // The saved copy of the previous-rate price as the search wrote it.
        return results.isTarget(result) ? QString::number(results.oldPrice(result)) : QString();
    default:
        return {};
    }
}

bool ResultGridModel::isTarget(int row) const
{
    int result = 0;
    bool exchanged = false;
    // The order matters: rowOf succeeds only with results present, so the header and the blank row
    // answer false without touching m_results.
    return rowOf(row, &result, &exchanged) && m_results->isTarget(result);
}

int ResultGridModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent must answer 0 for the table to stay flat.
    return parent.isValid() ? 0 : dataRowCount();
}

int ResultGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns || index.row() >= dataRowCount())
        return {};
    const int gridRow = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.column(), gridRow);
    case Qt::BackgroundRole:
        // Only the price side of a target row is coloured; code and name stay plain.
        if (index.column() >= kNewPriceColumn && isTarget(gridRow))
            return CellColours::kTargetFill;
        return {};
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case kCodeColumn:
            // The variant holds a Qt::Alignment because cellStyle reads it back as that type.
            return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter));
        case kNewPriceColumn:
        case kOldPriceColumn:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        default:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        }
    default:
        return {};
    }
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and out-of-range sections get Qt's default answer, which also keeps m_header
    // from being indexed out of bounds.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_header[section];
    case Qt::BackgroundRole:
        return CellColours::kHeaderFill;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter));
    default:
        return {};
    }
}
