// The undo window's two grids as read-only models over the restore's typed values.
#include "UndoGridModels.h"

#include "review/CellColours.h"

namespace {

// Answers headerData for both models from a plain list of titles. A vertical header or a section
// outside the list gets an invalid QVariant, so the view shows its default look; the check comes
// first because header[section] must stay in range.
QVariant headerRole(const QStringList& header, int section, Qt::Orientation orientation, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= header.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return header[section];
    case Qt::BackgroundRole:
        return CellColours::kHeaderFill;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}

// Callers name the horizontal part only; the vertical centring is added here so that it is the
// same in both grids.
QVariant alignment(Qt::Alignment horizontal)
{
    return QVariant::fromValue(horizontal | Qt::AlignVCenter);
}

// An absent price gives an empty cell, which keeps it apart from a price of 0, shown as "0".
QString price(const std::optional<qint32>& value)
{
    return value ? QString::number(*value) : QString();
}

// The titles stand in the order of the model's column constants, and columnCount takes the size of
// this list. A new column therefore needs its title here, its constant, and a case in data.
const QStringList& runsHeader()
{
    static const QStringList header{QStringLiteral("日時"), QStringLiteral("入れ替え件数"),
                                    QStringLiteral("戻せる件数"), QStringLiteral("備考")};
    return header;
}

} // namespace

QString BackupRunsModel::remark(const BackupRun& run)
{
    switch (run.status) {
    case BackupRun::Status::Refused:
        // Grey says it cannot be chosen; the room goes to the reason.
        return run.reason;
    case BackupRun::Status::Unreadable:
        return QStringLiteral("読めません: ") + run.reason;
    case BackupRun::Status::Usable:
        break;
    }
    return QString();
}

// Keeps the pointer only; the vector stays with the caller. Whoever changes the vector must first
// show nullptr, as UndoWindow::reload does, because rowCount and data read it at every repaint.
void BackupRunsModel::show(const std::vector<BackupRun>* runs)
{
    beginResetModel();
    m_runs = runs;
    endResetModel();
}

// Gives nullptr when no list is shown and for a row out of range, including the -1 of an invalid
// index. The result points into the caller's vector and is good only until that changes.
const BackupRun* BackupRunsModel::runAt(int row) const
{
    if (!m_runs || row < 0 || row >= int(m_runs->size()))
        return nullptr;
    return &(*m_runs)[size_t(row)];
}

int BackupRunsModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent always gets 0.
    return parent.isValid() || !m_runs ? 0 : int(m_runs->size());
}

int BackupRunsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(runsHeader().size());
}

// Without flags the row is disabled, which is also what UndoWindow::moveToEnd looks at to pass
// over it.
Qt::ItemFlags BackupRunsModel::flags(const QModelIndex& index) const
{
    const BackupRun* run = runAt(index.row());
    if (!run || !run->usable())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant BackupRunsModel::data(const QModelIndex& index, int role) const
{
    const BackupRun* run = runAt(index.row());
    if (!run)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kTimeColumn:
            return run->time();
        case kExchangedColumn:
            // An unusable backup has no counts to show, so the reason takes this cell, and the
            // restorable count beside it stays blank.
            return run->usable() ? QString::number(run->exchanged) : remark(*run);
        case kRestorableColumn:
            return run->usable() ? QString::number(run->restorable) : QString();
        }
        return QString();
    case Qt::ToolTipRole:
        // A long reason is cut at the grid's edge.
        return run->usable() ? QVariant() : QVariant(remark(*run));
    case Qt::ForegroundRole:
        return run->usable() ? QVariant() : QVariant(kGreyText);
    case Qt::TextAlignmentRole:
        if (index.column() == kTimeColumn)
            return alignment(Qt::AlignHCenter);
        // Counts line up on the right like numbers; a reason is running text and starts on the
        // left.
        return alignment(run->usable() ? Qt::AlignRight : Qt::AlignLeft);
    default:
        return {};
    }
}

QVariant BackupRunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return headerRole(runsHeader(), section, orientation, role);
}

// One signal covers both titles because the two price columns are neighbours (2 and 3).
void RunGoodsModel::setPriceHeaders(const QString& newPrice, const QString& oldPrice)
{
    m_header[kNewPriceColumn] = newPrice;
    m_header[kOldPriceColumn] = oldPrice;
    Q_EMIT headerDataChanged(Qt::Horizontal, kNewPriceColumn, kOldPriceColumn);
}

// The reset makes attached views forget their current cell, so UndoWindow sets one again after
// calling this.
void RunGoodsModel::show(const BackupRun* run)
{
    beginResetModel();
    m_run = run;
    endResetModel();
}

int RunGoodsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_run ? 0 : int(m_run->goods.size());
}

int RunGoodsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_header.size());
}

QVariant RunGoodsModel::data(const QModelIndex& index, int role) const
{
    if (!m_run || index.row() < 0 || index.row() >= int(m_run->goods.size()))
        return {};
    const RunGoods& goods = m_run->goods[size_t(index.row())];
    // The state decides both colours: a goods to be put back has filled price cells and normal
    // text, while the others have no fill and grey text in all columns.
    const bool putBack = goods.state == RunGoods::State::PutBack;
    const bool priceCell = index.column() == kNewPriceColumn || index.column() == kOldPriceColumn;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kCodeColumn:
            return goods.code;
        case kNameColumn:
            return goods.name;
        case kNewPriceColumn:
            return price(goods.newPrice);
        case kOldPriceColumn:
            return price(goods.oldPrice);
        case kStateColumn:
            return RunGoods::stateText(goods.state);
        }
        return {};
    case Qt::BackgroundRole:
        return putBack && priceCell ? QVariant(CellColours::kTargetFill) : QVariant();
    case Qt::ForegroundRole:
        return putBack ? QVariant() : QVariant(kGreyText);
    case Qt::TextAlignmentRole:
        if (index.column() == kNameColumn)
            return alignment(Qt::AlignLeft);
        return alignment(priceCell ? Qt::AlignRight : Qt::AlignHCenter);
    default:
        return {};
    }
}

QVariant RunGoodsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return headerRole(m_header, section, orientation, role);
}
