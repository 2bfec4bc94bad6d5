// The undo window's two grids as read-only Qt table models over the restore's typed values: the
// backups (BackupRun) and the goods of the selected one (RunGoods).
#pragma once

#include "restore/BackupRuns.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <vector>

// Text of rows that are only shown: a backup that cannot be chosen, a goods left alone.
inline const QColor kGreyText = QColor(128, 128, 128);

// "日時", "入れ替え件数", "戻せる件数", "備考": one row a backup, newest first. A backup that
// cannot be used is greyed and cannot be chosen (no flags); its reason stands from the first
// count on (remarkColumn), which the window spans over the rest of the row so that it is read
// whole.
class BackupRunsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kTimeColumn = 0;
    static constexpr int kExchangedColumn = 1;
    static constexpr int kRestorableColumn = 2;
    static constexpr int kRemarkColumn = 3;
    // Where a backup that cannot be used has its reason.
    static constexpr int kReasonColumn = kExchangedColumn;

    // The reason a backup is refused, "読めません: <cause>" for one that cannot be read; empty
    // for a backup that can be used.
    static QString remark(const BackupRun& run);

    using QAbstractTableModel::QAbstractTableModel;

    void show(const std::vector<BackupRun>* runs);
    const BackupRun* runAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const std::vector<BackupRun>* m_runs = nullptr;
};

// "商品コード", "商品名", the two prices now under the list window's headers, "状態". "戻す" rows
// have their price cells in the list window's target fill; the goods left alone are grey.
class RunGoodsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kCodeColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kNewPriceColumn = 2;
    static constexpr int kOldPriceColumn = 3;
    static constexpr int kStateColumn = 4;

    using QAbstractTableModel::QAbstractTableModel;

    // "税込(10%)", "税込(8%)": as the list window labels them.
    void setPriceHeaders(const QString& newPrice, const QString& oldPrice);
    // The goods of `run` (nullptr: none); `run` must outlive the model or be replaced first.
    void show(const BackupRun* run);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QStringList m_header{QStringLiteral("商品コード"), QStringLiteral("商品名"), QString(),
                         QString(), QStringLiteral("状態")};
    const BackupRun* m_run = nullptr;
};
