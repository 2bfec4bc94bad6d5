// The cells of a result grid ("stg": 6 columns, "stg2": 5) as text cells addressed like the
// POS's string grid (row 0 is the header row), kept compactly: a million goods fit easily.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class GridStore
{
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
    explicit GridStore(int columns);
    ~GridStore();
    GridStore(GridStore&&) noexcept;
    GridStore& operator=(GridStore&&) noexcept;

    int gridColumnCount() const { return m_columns; }
    int gridRowCount() const { return m_gridRows; }
    // Adds empty rows or drops rows from the end; the header row stays.
    void setGridRowCount(int rows);
    QString cell(int column, int row) const;
    // Cells outside the grid are ignored.
    void setCell(int column, int row, const QString& text);
    // The search's write of one visited goods: cells 0 to 3, and for a target "flg" in
    // cell 4 and the old price in cell 5. Same result as the six setCell calls. Returns the
    // last column written, or -1 when `row` is outside the data rows.
    int setGoodsRow(int row, const QString& code, const QString& name, qint32 newPrice,
                    qint32 oldPrice, bool target);
    // Cell 4 of `row` is exactly "flg".
    bool isTarget(int row) const;
    // Puts data rows 1 .. gridRowCount()-1 in another order: row i takes what row
    // `order[i - 1]` held. `order` holds each of those rows once.
    void reorderRows(const std::vector<int>& order);
    // Rows 0 .. `full`'s target rows, columns 0 to gridColumnCount()-1: the targets-only
    // snapshot of a full list, as a store of `columns` columns.
    static GridStore targetsOf(const GridStore& full, int columns);

private:
    // One data row: 28 bytes plus its name in the text blocks. Cells that do not fit the
    // compact form (a code that is not all digits, a price cell holding other text, ...)
    // live in m_overrides.
    struct Row;
    struct TextRef
    {
        quint32 offset;
        quint16 length;
        bool wide;
    };
    static constexpr int kRowChunkShift = 12; // 4096 rows a chunk
    static constexpr int kRowChunkSize = 1 << kRowChunkShift;
    static constexpr int kTextBlockShift = 20; // 1 MiB text blocks
    static constexpr quint32 kTextBlockSize = 1u << kTextBlockShift;

    Row& row(int gridRow);
    const Row& row(int gridRow) const;
    void resizeRows(int gridRows);
    bool inGrid(int column, int gridRow) const;
    void storeCell(int column, int gridRow, const QString& text);
    void storeCode(Row& r, int gridRow, const QString& code);
    void storeName(Row& r, int gridRow, const QString& name);
    void storePrice(Row& r, int column, qint32 value);
    void setOverride(Row& r, int column, int gridRow, const QString& text);
    void clearOverride(Row& r, int column, int gridRow);
    QString codeText(const Row& r) const;
    QString nameText(const Row& r) const;
    std::optional<TextRef> appendText(const QString& text);
    QString textAt(quint32 offset, quint16 length, bool wide) const;
    void dropOverridesFrom(int gridRow);
    static quint64 overrideKey(int column, int gridRow)
    {
        return (quint64(gridRow) << 3) | quint64(column);
    }

    int m_columns;
    int m_gridRows = 0; // header included
    QStringList m_header;
    std::vector<std::unique_ptr<Row[]>> m_rowChunks;
    std::vector<std::unique_ptr<char[]>> m_textBlocks;
    quint32 m_textUsed = 0; // bytes used in the last text block
    QHash<quint64, QString> m_overrides;
};
