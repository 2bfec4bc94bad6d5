// The result grid's store: text cells over compact rows, each cell giving back what was
// written, rows growing and shrinking, and the targets-only snapshot.
#include "goods/GridStore.h"

#include <gtest/gtest.h>

namespace {

// Collects a row from left to right so that a whole row can be compared at once. Note that cell
// takes the column first, then the row.
QStringList rowCells(const GridStore& grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.gridColumnCount(); ++c)
        cells.append(grid.cell(c, row));
    return cells;
}

// The column count comes from the constructor, and there are two rows from the start: the header
// and one empty row.
TEST(GridStore, StartsWithTheDesignSize)
{
    GridStore stg(6);
    GridStore stg2(5);
    EXPECT_EQ(stg.gridColumnCount(), 6);
    EXPECT_EQ(stg2.gridColumnCount(), 5);
    EXPECT_EQ(stg.gridRowCount(), 2);
    EXPECT_EQ(rowCells(stg, 0), QStringList(6, QString()));
    EXPECT_EQ(rowCells(stg, 1), QStringList(6, QString()));
}

// The store may keep a cell in a compact form, but the text must come back exactly as it was
// written, even where a number would look different.
TEST(GridStore, EveryCellGivesBackTheTextWritten)
{
    // The values sit on the borders of what a number can hold. 2147483647 fits 32 bits and
    // 2147483648 does not; the 19-digit code fits 64 bits and the 20-digit one does not. "007",
    // "-0" and "+5" read as numbers but would come back as 7, 0 and 5. The names of 70000
    // characters are longer than a 16-bit length can tell.
    const QList<QPair<int, QStringList>> texts = {
        {GridStore::kCodeColumn,
         {"100000000001", "000000000123", "0", "10", "1234567890123456789", "12345678901234567890",
          "999999999999A", "４９０１", " 1", ""}},
        {GridStore::kNameColumn,
         {"北海道産 じゃがいも 徳用", "café", "plain", QString(70000, QChar(u'あ')),
          QString(70000, QLatin1Char('x')), ""}},
        {GridStore::kNewPriceColumn,
         {"0", "1050", "-1", "2147483647", "-2147483648", "2147483648", "-2147483649", "007", "-0",
          "+5", " 5", "1,050", "abc", "-", ""}},
        {GridStore::kOldPriceColumn, {"-300", "00", "1e3", ""}},
        {GridStore::kMarkerColumn, {"flg", "FLG", "flg ", "x", ""}},
        {GridStore::kSavedPriceColumn, {"1030", "1030円", ""}},
    };
    GridStore stg(6);
    stg.setGridRowCount(4);
    for (const auto& [column, values] : texts) {
        for (const QString& text : values) {
            // Row 2 is written over, the rows around it must not change.
            stg.setCell(column, 1, QStringLiteral("1"));
            stg.setCell(column, 3, QStringLiteral("3"));
            // The cell first gets a text that is no number, so each value is written over
            // something else and nothing of the old text may remain.
            stg.setCell(column, 2, QStringLiteral("999999999999A"));
            stg.setCell(column, 2, text);
            EXPECT_EQ(stg.cell(column, 2), text) << column << ": " << text.left(20).toStdString();
            EXPECT_EQ(stg.cell(column, 1), QStringLiteral("1"));
            EXPECT_EQ(stg.cell(column, 3), QStringLiteral("3"));
        }
    }
}

// Row 0 takes any text in any column. "0123" keeps its leading zero although column 3 holds prices
// in the rows below.
TEST(GridStore, HeaderCellsArePlainText)
{
    GridStore stg(6);
    stg.setCell(0, 0, QStringLiteral("商品コード"));
    stg.setCell(2, 0, QStringLiteral("税込(10%)"));
    stg.setCell(3, 0, QStringLiteral("0123"));
    EXPECT_EQ(rowCells(stg, 0), QStringList({"商品コード", "", "税込(10%)", "0123", "", ""}));
}

// The marker is compared exactly: another case or a trailing blank makes the row a non-target.
TEST(GridStore, TargetIsExactlyTheMarkerFlg)
{
    GridStore stg(6);
    stg.setGridRowCount(6);
    const QStringList markers = {"flg", "FLG", "flg ", "", "x"};
    // The marker at index i goes to row i + 1, because row 0 is the header. Only row 1 gets "flg".
    for (int i = 0; i < markers.size(); ++i)
        stg.setCell(GridStore::kMarkerColumn, i + 1, markers[i]);
    EXPECT_TRUE(stg.isTarget(1));
    for (int row = 2; row <= 5; ++row)
        EXPECT_FALSE(stg.isTarget(row)) << row;
    EXPECT_FALSE(stg.isTarget(0));

    // The answer follows later writes in both directions: a row can become a target and stop being
    // one.
    stg.setCell(GridStore::kMarkerColumn, 5, QStringLiteral("flg"));
    EXPECT_TRUE(stg.isTarget(5));
    stg.setCell(GridStore::kMarkerColumn, 1, QStringLiteral("Flg"));
    EXPECT_FALSE(stg.isTarget(1));
}

// Fills one grid through setGoodsRow and another cell by cell, then expects equal rows. The cell
// writes spell out what setGoodsRow must do.
TEST(GridStore, GoodsRowIsTheSameAsItsCellWrites)
{
    struct Goods
    {
        QString code, name;
        qint32 newPrice, oldPrice;
        bool target;
    };
    // Includes an empty name, a code with a letter, negative prices and both ends of the 32-bit
    // range. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // before the minus is applied.
    const QList<Goods> goods = {
        {"100000000001", "りんご", 1030, 1050, true},
        {"100000000002", "みかん", 1050, 1050, false},
        {"000000000123", "", 0, 5, true},
        {"9999999999991X", "bread", -20, -10, true},
        {"100000000003", "牛乳", -2147483647 - 1, 2147483647, true},
        {"100000000004", "水", 200, 100, false},
    };
    // With five columns there is no column 5, so the writes to it fall outside the grid. Both
    // grids must still agree.
    for (int columns : {6, 5}) {
        GridStore bySetCell(columns);
        GridStore byGoodsRow(columns);
        for (GridStore* grid : {&bySetCell, &byGoodsRow}) {
            grid->setGridRowCount(goods.size() + 1);
            // What was there before: a non-target row leaves cells 4 and 5 alone.
            for (int row = 1; row <= goods.size(); ++row) {
                grid->setCell(4, row, QStringLiteral("x"));
                grid->setCell(5, row, QStringLiteral("7"));
                // Column 2 starts with a text that is no number, which the new price has to
                // replace in target and non-target rows alike.
                grid->setCell(2, row, QStringLiteral("abc"));
            }
        }
        for (int i = 0; i < goods.size(); ++i) {
            const Goods& g = goods[i];
            const int row = i + 1;
            byGoodsRow.setGoodsRow(row, g.code, g.name, g.newPrice, g.oldPrice, g.target);
            bySetCell.setCell(0, row, g.code);
            bySetCell.setCell(1, row, g.name);
            bySetCell.setCell(2, row, QString::number(g.newPrice));
            bySetCell.setCell(3, row, QString::number(g.oldPrice));
            // Only a target gets the marker and a saved copy of its old price. Rows 2 and 6 are no
            // targets and keep "x" and, with six columns, "7".
            if (g.target) {
                bySetCell.setCell(4, row, QStringLiteral("flg"));
                bySetCell.setCell(5, row, QString::number(g.oldPrice));
            }
        }
        for (int row = 1; row <= goods.size(); ++row) {
            EXPECT_EQ(rowCells(byGoodsRow, row), rowCells(bySetCell, row)) << columns << " " << row;
            EXPECT_EQ(byGoodsRow.isTarget(row), goods[row - 1].target);
        }
        // Row 5 holds the goods with the extreme prices. They are also checked as literals, since
        // two grids with the same error would agree.
        EXPECT_EQ(byGoodsRow.cell(3, 5), QStringLiteral("2147483647"));
        EXPECT_EQ(byGoodsRow.cell(2, 5), QStringLiteral("-2147483648"));
    }
}

// Rows cut off are gone for good: growing again gives empty rows, not the old ones.
TEST(GridStore, RowsGrowEmptyAndShrinkFromTheEnd)
{
    GridStore stg(6);
    stg.setGridRowCount(5);
    for (int row = 1; row < 5; ++row)
        stg.setGoodsRow(row, QStringLiteral("X%1").arg(row), QStringLiteral("名%1").arg(row), row,
                        row + 1, true);
    // The row count includes the header, so 2 leaves just row 1 of the four goods.
    stg.setGridRowCount(2);
    EXPECT_EQ(stg.gridRowCount(), 2);
    EXPECT_EQ(stg.cell(0, 1), QStringLiteral("X1"));
    EXPECT_TRUE(stg.cell(0, 2).isEmpty()); // outside the grid

    stg.setGridRowCount(5);
    // Rows 2 to 4 held X2 to X4 before. Neither their text nor their target mark may come back.
    for (int row = 2; row < 5; ++row) {
        EXPECT_EQ(rowCells(stg, row), QStringList(6, QString())) << row;
        EXPECT_FALSE(stg.isTarget(row));
    }
    EXPECT_EQ(rowCells(stg, 1), QStringList({"X1", "名1", "1", "2", "flg", "2"}));

    stg.setGridRowCount(0); // the header row stays
    EXPECT_EQ(stg.gridRowCount(), 1);
    stg.setGridRowCount(3);
    EXPECT_EQ(rowCells(stg, 1), QStringList(6, QString()));
    // Names must still be stored and found correctly after all rows had been dropped.
    stg.setGoodsRow(2, QStringLiteral("100000000001"), QStringLiteral("新"), 1, 2, false);
    EXPECT_EQ(stg.cell(1, 2), QStringLiteral("新"));
}

// Writes all rows first and reads back afterwards, so a name damaged by a later one would show.
TEST(GridStore, ManyRowsKeepTheirOwnText)
{
    // Enough names to fill several text blocks, Latin-1 and Japanese mixed.
    const int rows = 60000;
    GridStore stg(6);
    stg.setGridRowCount(rows + 1);
    for (int row = 1; row <= rows; ++row) {
        const QString name = row % 2 ? QStringLiteral("北海道産 じゃがいも %1 徳用袋").arg(row)
                                     : QStringLiteral("Potato %1 value pack").arg(row);
        // The code, both prices and the target mark all follow from the row number, so the
        // expected values can be worked out again when reading. Every third row is a target.
        stg.setGoodsRow(row, QString::number(100000000000LL + row), name, row, -row, row % 3 == 0);
    }
    // Steps of 997 check 61 rows spread over the grid. The step is odd, so Japanese and Latin-1
    // names take turns: row 1, then 998, then 1995. Row 1995 is also the first target checked, as
    // 3 divides it.
    for (int row = 1; row <= rows; row += 997) {
        const QString name = row % 2 ? QStringLiteral("北海道産 じゃがいも %1 徳用袋").arg(row)
                                     : QStringLiteral("Potato %1 value pack").arg(row);
        EXPECT_EQ(stg.cell(0, row), QString::number(100000000000LL + row));
        EXPECT_EQ(stg.cell(1, row), name);
        EXPECT_EQ(stg.cell(3, row), QString::number(-row));
        EXPECT_EQ(stg.isTarget(row), row % 3 == 0);
    }
}

// The source and the destination are the same grid here, so the snapshot must be complete before
// the old rows are given up.
TEST(GridStore, TargetsOfTheStoreItselfReadsTheOldRows)
{
    GridStore stg(5);
    stg.setGridRowCount(4);
    stg.setGoodsRow(1, QStringLiteral("100000000001"), QStringLiteral("a"), 1, 2, false);
    stg.setGoodsRow(2, QStringLiteral("100000000002"), QStringLiteral("b"), 1, 2, true);
    stg.setGoodsRow(3, QStringLiteral("100000000003"), QStringLiteral("c"), 1, 2, true);
    stg = GridStore::targetsOf(stg, 5);
    // The header and the two targets. They move up to rows 1 and 2 in their old order, and with
    // five columns no saved price follows the marker.
    ASSERT_EQ(stg.gridRowCount(), 3);
    EXPECT_EQ(rowCells(stg, 1), QStringList({"100000000002", "b", "1", "2", "flg"}));
    EXPECT_EQ(rowCells(stg, 2), QStringList({"100000000003", "c", "1", "2", "flg"}));
}

} // namespace
