// A result grid ("stg": 6 columns, "stg2": 5) as a read-only Qt table model over the search's
// typed results: view row i shows grid row i + 1, the header shows grid row 0. It answers every
// cell as the text a string grid would hold, and the fill and alignment of each cell.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <vector>

class SearchResults;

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
    // Before the search: the header row and one empty data row.
    static constexpr int kDesignRowCount = 2;

    // `columns` is 6 for the full list, 5 for the targets-only list.
    explicit ResultGridModel(int columns, QObject* parent = nullptr);
    ~ResultGridModel() override;

    // The header row's text of `column`.
    void setHeaderText(int column, const QString& text);

    // The full list: every row of `results`, as they stand whenever asked (nullptr: the design
    // size again). `results` must outlive the model or be replaced first.
    void showAll(const SearchResults* results);
    // The targets-only list: a snapshot of `full`'s header and target rows, their prices as
    // `full` shows them now; later changes to `full` are not carried into it.
    void showTargetsOf(const ResultGridModel& full);
    // The results changed (exchanged rows): the views draw them again.
    void refresh();

    // --- The grid as a string grid reads it (row 0 = header) ---
    int gridColumnCount() const { return m_columns; }
    int gridRowCount() const;
    QString cell(int column, int row) const;
    // Cell 4 of `row` is "flg".
    bool isTarget(int row) const;

    // --- Qt model ---
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the cell's text. Background: the target fill on the price cells of a target row,
    // nothing elsewhere. Alignment: codes centred, prices right, names left.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The header row: its text, the header fill, centred.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // One row of the targets-only snapshot: which result, and whether it showed its prices
    // exchanged when the snapshot was taken.
    struct SnapshotRow
    {
        int result;
        bool exchanged;
    };
    int dataRowCount() const;
    // The result a grid row shows and whether it shows it exchanged; false for an empty row.
    bool rowOf(int gridRow, int* result, bool* exchanged) const;

    int m_columns;
    QStringList m_header;
    const SearchResults* m_results = nullptr;
    bool m_snapshot = false;
    std::vector<SnapshotRow> m_snapshotRows;
};
