// The cells of a result grid ("stg": 6 columns, "stg2": 5), as text cells addressed like the
// POS's string grid (row 0 is the header row), kept compactly: a million goods fit easily.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

class ResultGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static inline const QString kTargetMarker = QStringLiteral("flg");
    static constexpr int kCodeColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kNewPriceColumn = 2;
    static constexpr int kOldPriceColumn = 3;
    static constexpr int kMarkerColumn = 4;
    static constexpr int kSavedPriceColumn = 5;
    static constexpr int kDesignRowCount = 2;

    // `columns` is 6 for the full list, 5 for the targets-only list. Starts with the design
    // size: the header row and one empty data row.
    explicit ResultGridModel(int columns, QObject* parent = nullptr);
    ~ResultGridModel() override;

    // --- The grid as the system reads and writes it (row 0 = header) ---
    int gridColumnCount() const { return m_columns; }
    int gridRowCount() const;
    // Adds empty rows or drops rows from the end.
    void setGridRowCount(int rows);
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    // The search's write of one visited goods: cells 0 to 3, and for a target "flg" in
    // cell 4 and the old price in cell 5. Same result as the six setCell calls.
    void setGoodsRow(int row, const QString& code, const QString& name, qint32 newPrice,
                     qint32 oldPrice, bool target);
    // Cell 4 of `row` is exactly "flg".
    bool isTarget(int row) const;
    // Rows 0 .. `full`'s target rows, columns 0 to gridColumnCount()-1: the targets-only
    // snapshot of the full list.
    void fillTargetsFrom(const ResultGridModel& full);

    // Views learn of added rows in batches (telling them of every row costs more than the
    // row itself): at once when rows are removed, otherwise every few thousand rows and
    // when this is called.
    void publishRows();

    // --- Qt model: view row i shows grid row i + 1; the header shows grid row 0 ---
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // Implementation's choice; must stay compact (about 30-40 bytes a row plus the text).
    struct Row;
    int m_columns;
    // ... members chosen by the implementation
};
