// The result grid model: text cells over compact rows, row counts, the view's batched rows
// and the targets-only snapshot.
#include "goods/ResultGridModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

constexpr int kBatch = 4096;

QStringList rowCells(const ResultGridModel& grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.gridColumnCount(); ++c)
        cells.append(grid.cell(c, row));
    return cells;
}

TEST(ResultGridModel, StartsWithTheDesignSize)
{
    ResultGridModel stg(6);
    ResultGridModel stg2(5);
    EXPECT_EQ(stg.gridColumnCount(), 6);
    EXPECT_EQ(stg2.gridColumnCount(), 5);
    EXPECT_EQ(stg.columnCount(), 6);
    EXPECT_EQ(stg.gridRowCount(), 2);
    EXPECT_EQ(stg.rowCount(), 1);
    EXPECT_EQ(rowCells(stg, 0), QStringList(6, QString()));
    EXPECT_EQ(rowCells(stg, 1), QStringList(6, QString()));
}

TEST(ResultGridModel, EveryCellGivesBackTheTextWritten)
{
    const QList<QPair<int, QStringList>> texts = {
        {ResultGridModel::kCodeColumn,
         {"100000000001", "000000000123", "0", "10", "1234567890123456789", "12345678901234567890",
          "999999999999A", "４９０１", " 1", ""}},
        {ResultGridModel::kNameColumn,
         {"北海道産 じゃがいも 徳用", "café", "plain", QString(70000, QChar(u'あ')),
          QString(70000, QLatin1Char('x')), ""}},
        {ResultGridModel::kNewPriceColumn,
         {"0", "1050", "-1", "2147483647", "-2147483648", "2147483648", "-2147483649", "007", "-0",
          "+5", " 5", "1,050", "abc", "-", ""}},
        {ResultGridModel::kOldPriceColumn, {"-300", "00", "1e3", ""}},
        {ResultGridModel::kMarkerColumn, {"flg", "FLG", "flg ", "x", ""}},
        {ResultGridModel::kSavedPriceColumn, {"1030", "1030円", ""}},
    };
    ResultGridModel stg(6);
    stg.setGridRowCount(4);
    for (const auto& [column, values] : texts) {
        for (const QString& text : values) {
            // Row 2 is written over, the rows around it must not change.
            stg.setCell(column, 1, QStringLiteral("1"));
            stg.setCell(column, 3, QStringLiteral("3"));
            stg.setCell(column, 2, QStringLiteral("999999999999A"));
            stg.setCell(column, 2, text);
            EXPECT_EQ(stg.cell(column, 2), text) << column << ": " << text.left(20).toStdString();
            EXPECT_EQ(stg.cell(column, 1), QStringLiteral("1"));
            EXPECT_EQ(stg.cell(column, 3), QStringLiteral("3"));
        }
    }
}

TEST(ResultGridModel, HeaderCellsArePlainText)
{
    ResultGridModel stg(6);
    stg.setCell(0, 0, QStringLiteral("商品コード"));
    stg.setCell(2, 0, QStringLiteral("税込(10%)"));
    stg.setCell(3, 0, QStringLiteral("0123"));
    EXPECT_EQ(rowCells(stg, 0), QStringList({"商品コード", "", "税込(10%)", "0123", "", ""}));
    EXPECT_EQ(stg.headerData(2, Qt::Horizontal).toString(), QStringLiteral("税込(10%)"));
    EXPECT_EQ(stg.headerData(3, Qt::Horizontal).toString(), QStringLiteral("0123"));
}

TEST(ResultGridModel, TargetIsExactlyTheMarkerFlg)
{
    ResultGridModel stg(6);
    stg.setGridRowCount(6);
    const QStringList markers = {"flg", "FLG", "flg ", "", "x"};
    for (int i = 0; i < markers.size(); ++i)
        stg.setCell(ResultGridModel::kMarkerColumn, i + 1, markers[i]);
    EXPECT_TRUE(stg.isTarget(1));
    for (int row = 2; row <= 5; ++row)
        EXPECT_FALSE(stg.isTarget(row)) << row;
    EXPECT_FALSE(stg.isTarget(0));

    stg.setCell(ResultGridModel::kMarkerColumn, 5, QStringLiteral("flg"));
    EXPECT_TRUE(stg.isTarget(5));
    stg.setCell(ResultGridModel::kMarkerColumn, 1, QStringLiteral("Flg"));
    EXPECT_FALSE(stg.isTarget(1));
}

TEST(ResultGridModel, GoodsRowIsTheSameAsItsCellWrites)
{
    struct Goods
    {
        QString code, name;
        qint32 newPrice, oldPrice;
        bool target;
    };
    const QList<Goods> goods = {
        {"100000000001", "りんご", 1030, 1050, true},
        {"100000000002", "みかん", 1050, 1050, false},
        {"000000000123", "", 0, 5, true},
        {"9999999999991X", "bread", -20, -10, true},
        {"100000000003", "牛乳", -2147483647 - 1, 2147483647, true},
        {"100000000004", "水", 200, 100, false},
    };
    for (int columns : {6, 5}) {
        ResultGridModel bySetCell(columns);
        ResultGridModel byGoodsRow(columns);
        for (ResultGridModel* grid : {&bySetCell, &byGoodsRow}) {
            grid->setGridRowCount(goods.size() + 1);
            // What was there before: a non-target row leaves cells 4 and 5 alone.
            for (int row = 1; row <= goods.size(); ++row) {
                grid->setCell(4, row, QStringLiteral("x"));
                grid->setCell(5, row, QStringLiteral("7"));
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
            if (g.target) {
                bySetCell.setCell(4, row, QStringLiteral("flg"));
                bySetCell.setCell(5, row, QString::number(g.oldPrice));
            }
        }
        for (int row = 1; row <= goods.size(); ++row) {
            EXPECT_EQ(rowCells(byGoodsRow, row), rowCells(bySetCell, row)) << columns << " " << row;
            EXPECT_EQ(byGoodsRow.isTarget(row), goods[row - 1].target);
        }
        EXPECT_EQ(byGoodsRow.cell(3, 5), QStringLiteral("2147483647"));
        EXPECT_EQ(byGoodsRow.cell(2, 5), QStringLiteral("-2147483648"));
    }
}

TEST(ResultGridModel, RowsGrowEmptyAndShrinkFromTheEnd)
{
    ResultGridModel stg(6);
    stg.setGridRowCount(5);
    for (int row = 1; row < 5; ++row)
        stg.setGoodsRow(row, QStringLiteral("X%1").arg(row), QStringLiteral("名%1").arg(row), row,
                        row + 1, true);
    stg.setGridRowCount(2);
    EXPECT_EQ(stg.gridRowCount(), 2);
    EXPECT_EQ(stg.cell(0, 1), QStringLiteral("X1"));
    EXPECT_TRUE(stg.cell(0, 2).isEmpty()); // outside the grid

    stg.setGridRowCount(5);
    for (int row = 2; row < 5; ++row) {
        EXPECT_EQ(rowCells(stg, row), QStringList(6, QString())) << row;
        EXPECT_FALSE(stg.isTarget(row));
    }
    EXPECT_EQ(rowCells(stg, 1), QStringList({"X1", "名1", "1", "2", "flg", "2"}));

    stg.setGridRowCount(0); // the header row stays
    EXPECT_EQ(stg.gridRowCount(), 1);
    EXPECT_EQ(stg.rowCount(), 0);
    stg.setGridRowCount(3);
    EXPECT_EQ(rowCells(stg, 1), QStringList(6, QString()));
    stg.setGoodsRow(2, QStringLiteral("100000000001"), QStringLiteral("新"), 1, 2, false);
    EXPECT_EQ(stg.cell(1, 2), QStringLiteral("新"));
}

TEST(ResultGridModel, ManyRowsKeepTheirOwnText)
{
    // Enough names to fill several text blocks, Latin-1 and Japanese mixed.
    const int rows = 60000;
    ResultGridModel stg(6);
    stg.setGridRowCount(rows + 1);
    for (int row = 1; row <= rows; ++row) {
        const QString name = row % 2 ? QStringLiteral("北海道産 じゃがいも %1 徳用袋").arg(row)
                                     : QStringLiteral("Potato %1 value pack").arg(row);
        stg.setGoodsRow(row, QString::number(100000000000LL + row), name, row, -row, row % 3 == 0);
    }
    for (int row = 1; row <= rows; row += 997) {
        const QString name = row % 2 ? QStringLiteral("北海道産 じゃがいも %1 徳用袋").arg(row)
                                     : QStringLiteral("Potato %1 value pack").arg(row);
        EXPECT_EQ(stg.cell(0, row), QString::number(100000000000LL + row));
        EXPECT_EQ(stg.cell(1, row), name);
        EXPECT_EQ(stg.cell(3, row), QString::number(-row));
        EXPECT_EQ(stg.isTarget(row), row % 3 == 0);
    }
}

// --- The model as views see it ---

TEST(ResultGridModel, ViewRowsAreGridRowsBelowTheHeader)
{
    ResultGridModel stg(6);
    stg.setGridRowCount(3);
    stg.publishRows();
    stg.setCell(1, 0, QStringLiteral("商品名"));
    stg.setGoodsRow(2, QStringLiteral("100000000002"), QStringLiteral("みかん"), 90, 100, true);
    EXPECT_EQ(stg.rowCount(), 2);
    EXPECT_EQ(stg.data(stg.index(1, 1)).toString(), QStringLiteral("みかん"));
    EXPECT_EQ(stg.data(stg.index(1, 4)).toString(), QStringLiteral("flg"));
    EXPECT_EQ(stg.data(stg.index(0, 1)).toString(), QString());
    EXPECT_EQ(stg.headerData(1, Qt::Horizontal).toString(), QStringLiteral("商品名"));
    EXPECT_FALSE(stg.flags(stg.index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(stg.setData(stg.index(1, 1), QStringLiteral("x")));
}

TEST(ResultGridModel, AddedRowsReachViewsInBatches)
{
    ResultGridModel stg(6);
    QSignalSpy inserted(&stg, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&stg, &QAbstractItemModel::rowsRemoved);

    // The search's way: one row at a time.
    for (int i = 0; i < kBatch - 1; ++i)
        stg.setGridRowCount(stg.gridRowCount() + 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(stg.rowCount(), 1);
    stg.setGridRowCount(stg.gridRowCount() + 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), kBatch);
    EXPECT_EQ(stg.rowCount(), kBatch + 1);

    stg.setGridRowCount(stg.gridRowCount() + 10);
    stg.publishRows();
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), kBatch + 1);
    EXPECT_EQ(inserted[1][2].toInt(), kBatch + 10);
    stg.publishRows();
    EXPECT_EQ(inserted.count(), 2);

    // Removal is told at once, also of rows the views had not been told of yet.
    stg.setGridRowCount(stg.gridRowCount() + 5);
    stg.setGridRowCount(kBatch);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), kBatch - 1);
    EXPECT_EQ(removed[0][2].toInt(), kBatch + 10);
    EXPECT_EQ(stg.rowCount(), kBatch - 1);
    stg.setGridRowCount(stg.gridRowCount() + 5);
    stg.setGridRowCount(kBatch + 2);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(stg.rowCount(), kBatch - 1);
}

TEST(ResultGridModel, CellChangesAreToldForRowsTheViewsKnow)
{
    ResultGridModel stg(6);
    stg.setGridRowCount(4);
    stg.publishRows();
    stg.setGridRowCount(6); // rows 4 and 5 not yet published
    QSignalSpy changed(&stg, &QAbstractItemModel::dataChanged);
    QSignalSpy header(&stg, &QAbstractItemModel::headerDataChanged);

    stg.setCell(2, 3, QStringLiteral("1050"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), stg.index(2, 2));
    stg.setGoodsRow(1, QStringLiteral("100000000001"), QStringLiteral("a"), 1, 2, true);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex(), stg.index(0, 0));
    EXPECT_EQ(changed[1][1].toModelIndex(), stg.index(0, 5));
    stg.setCell(2, 5, QStringLiteral("1"));
    EXPECT_EQ(changed.count(), 2);
    stg.setCell(3, 0, QStringLiteral("税込(8%)"));
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(header[0][1].toInt(), 3);
}

// --- The targets-only snapshot ---

TEST(ResultGridModel, TargetsOnlyListCopiesHeaderAndTargetRowsInOrder)
{
    ResultGridModel stg(6);
    const QStringList header = {"商品コード", "商品名", "税込(10%)", "税込(8%)", "", ""};
    for (int c = 0; c < 6; ++c)
        stg.setCell(c, 0, header[c]);
    stg.setGridRowCount(6);
    stg.setGoodsRow(1, QStringLiteral("100000000001"), QStringLiteral("りんご"), 1030, 1050, true);
    stg.setGoodsRow(2, QStringLiteral("100000000002"), QStringLiteral("みかん"), 1050, 1050, false);
    stg.setGoodsRow(3, QStringLiteral("999999999999A"), QStringLiteral("パン"), 0, 5, true);
    stg.setGoodsRow(4, QStringLiteral("100000000004"), QStringLiteral("水"), 100, 90, false);
    stg.setGoodsRow(5, QStringLiteral("100000000005"), QStringLiteral("茶"), -3, -2, true);
    stg.setCell(3, 5, QStringLiteral("-2 円")); // text that is no price

    ResultGridModel stg2(5);
    QSignalSpy reset(&stg2, &QAbstractItemModel::modelReset);
    stg2.fillTargetsFrom(stg);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(stg2.gridRowCount(), 4);
    EXPECT_EQ(stg2.rowCount(), 3);
    EXPECT_EQ(rowCells(stg2, 0), header.mid(0, 5));
    EXPECT_EQ(rowCells(stg2, 1), QStringList({"100000000001", "りんご", "1030", "1050", "flg"}));
    EXPECT_EQ(rowCells(stg2, 2), QStringList({"999999999999A", "パン", "0", "5", "flg"}));
    EXPECT_EQ(rowCells(stg2, 3), QStringList({"100000000005", "茶", "-3", "-2 円", "flg"}));
    EXPECT_TRUE(stg2.isTarget(3));
    EXPECT_EQ(stg2.data(stg2.index(1, 0)).toString(), QStringLiteral("999999999999A"));

    // A snapshot: what the replacement later writes into stg stays out of it.
    stg.setCell(3, 1, stg.cell(2, 1));
    stg.setCell(2, 1, stg.cell(5, 1));
    stg.setCell(0, 3, QStringLiteral("CHANGED"));
    stg.setGridRowCount(1);
    EXPECT_EQ(rowCells(stg2, 1), QStringList({"100000000001", "りんご", "1030", "1050", "flg"}));
    EXPECT_EQ(stg2.cell(0, 2), QStringLiteral("999999999999A"));
}

TEST(ResultGridModel, TargetsOnlyListOfAListWithoutTargetsIsTheHeader)
{
    ResultGridModel stg(6);
    stg.setCell(0, 0, QStringLiteral("商品コード"));
    stg.setGridRowCount(3);
    stg.setGoodsRow(1, QStringLiteral("100000000001"), QStringLiteral("a"), 5, 5, false);
    ResultGridModel stg2(5);
    stg2.setGridRowCount(4);
    stg2.setCell(0, 2, QStringLiteral("old"));
    stg2.fillTargetsFrom(stg);
    EXPECT_EQ(stg2.gridRowCount(), 1);
    EXPECT_EQ(stg2.rowCount(), 0);
    EXPECT_EQ(stg2.cell(0, 0), QStringLiteral("商品コード"));
}

} // namespace
