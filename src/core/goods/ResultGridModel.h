// A result grid as a Qt table model over its GridStore: view row i shows grid row i + 1 and the
// header shows grid row 0. Views learn of added rows in batches.
#pragma once

#include "goods/GridStore.h"

#include <QAbstractTableModel>
#include <QString>

class ResultGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static inline const QString& kTargetMarker = GridStore::kTargetMarker;
    static constexpr int kCodeColumn = GridStore::kCodeColumn;
    static constexpr int kNameColumn = GridStore::kNameColumn;
    static constexpr int kNewPriceColumn = GridStore::kNewPriceColumn;
    static constexpr int kOldPriceColumn = GridStore::kOldPriceColumn;
    static constexpr int kMarkerColumn = GridStore::kMarkerColumn;
    static constexpr int kSavedPriceColumn = GridStore::kSavedPriceColumn;
    static constexpr int kDesignRowCount = GridStore::kDesignRowCount;
    // Telling views of every added row costs more than the row itself.
    static constexpr int kPublishBatch = 4096;

    // `columns` is 6 for the full list, 5 for the targets-only list.
    explicit ResultGridModel(int columns, QObject* parent = nullptr);
    ~ResultGridModel() override;

    // --- The grid as the system reads and writes it (row 0 = header); see GridStore ---
    const GridStore& store() const { return m_store; }
    int gridColumnCount() const { return m_store.gridColumnCount(); }
    int gridRowCount() const { return m_store.gridRowCount(); }
    void setGridRowCount(int rows);
    QString cell(int column, int row) const { return m_store.cell(column, row); }
    void setCell(int column, int row, const QString& text);
    void setGoodsRow(int row, const QString& code, const QString& name, qint32 newPrice,
                     qint32 oldPrice, bool target);
    bool isTarget(int row) const { return m_store.isTarget(row); }
    // Rows 0 .. `full`'s target rows, columns 0 to gridColumnCount()-1: the targets-only
    // snapshot of the full list. `full` may be this model.
    void fillTargetsFrom(const ResultGridModel& full);

    // The store's reorderRows, told to the views as a reset.
    void reorderRows(const std::vector<int>& order);

    // Views learn of added rows at once when rows are removed, otherwise every kPublishBatch
    // rows and when this is called.
    void publishRows();

    // --- Qt model ---
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    GridStore m_store;
    int m_publishedRows; // grid rows the views know of, header included
};
