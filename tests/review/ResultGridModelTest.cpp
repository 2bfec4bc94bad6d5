// The result grids as a string grid reads them, over the search's typed rows: cell texts before
// and after the exchange, the targets-only snapshot, and Qt's model tester over all of it.
#include "review/ResultGridModel.h"
#include "goods/GoodsMaster.h"
#include "job/SearchResults.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The row as the grid holds it, one text per column, with row 0 as the header. The list is as long
// as the grid is wide, so rows of a 6-column and a 5-column grid compare only after mid(0, 5).
QStringList rowCells(const ResultGridModel& grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.gridColumnCount(); ++c)
        cells.append(grid.cell(c, row));
    return cells;
}

// A record is a target when its new price is below the old one: 1030 against 1050 is, -20 against
// 5 is, and equal prices are not. The code serves as the goods key too.
void add(SearchResults& results, const char* code, const char* name, qint32 newPrice,
         qint32 oldPrice)
{
    results.append(GoodsRecord{QString::fromUtf8(code),
                               QString::fromUtf8(name),
                               0,
                               0,
                               GoodsKey(QString::fromUtf8(code)),
                               {}},
                   newPrice, oldPrice, newPrice < oldPrice);
}

TEST(ResultGridModel, CellsAreTheStringGridsTextBeforeAndAfterTheExchange)
{
    SearchResults results;
    add(results, "100000000001", "りんご", 1030, 1050);
    add(results, "100000000002", "みかん", 0, 0);
    add(results, "100000000003", "ぶどう", -20, 5);
    ResultGridModel stg(6);
    EXPECT_EQ(stg.gridRowCount(), ResultGridModel::kDesignRowCount);
    // Six empty texts: before showAll() the grid has its design rows, with nothing in them.
    EXPECT_EQ(rowCells(stg, 1), QStringList(6));
    stg.setHeaderText(ResultGridModel::kNameColumn, QStringLiteral("商品名"));
    stg.showAll(&results);

    // Three records and the header row.
    ASSERT_EQ(stg.gridRowCount(), 4);
    EXPECT_EQ(rowCells(stg, 0), (QStringList{{}, QStringLiteral("商品名"), {}, {}, {}, {}}));
    // Column 4 holds the target marker and column 5 a saved copy of the old price.
    EXPECT_EQ(rowCells(stg, 1),
              (QStringList{QStringLiteral("100000000001"), QStringLiteral("りんご"),
                           QStringLiteral("1030"), QStringLiteral("1050"), QStringLiteral("flg"),
                           QStringLiteral("1050")}));
    // A price of zero is written as "0", not left blank. Marker and saved copy are empty because
    // the row is no target.
    EXPECT_EQ(rowCells(stg, 2), (QStringList{QStringLiteral("100000000002"),
                                             QStringLiteral("みかん"),
                                             QStringLiteral("0"),
                                             QStringLiteral("0"),
                                             {},
                                             {}}));
    EXPECT_EQ(rowCells(stg, 3)[2], QStringLiteral("-20"));
    EXPECT_TRUE(stg.isTarget(1));
    EXPECT_FALSE(stg.isTarget(2));
    EXPECT_FALSE(stg.isTarget(4)); // outside the grid

    // The exchanged row shows the two prices the other way round; the marker and the saved
    // copy stay.
    QSignalSpy changed(&stg, &QAbstractItemModel::dataChanged);
    // Records count from 0 without the header, so record 0 is grid row 1. The model reads the
    // records it was given: refresh() takes no argument, yet the new order of prices shows.
    results.setExchanged(0);
    stg.refresh();
    // The whole refresh is announced in a single signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rowCells(stg, 1),
              (QStringList{QStringLiteral("100000000001"), QStringLiteral("りんご"),
                           QStringLiteral("1050"), QStringLiteral("1030"), QStringLiteral("flg"),
                           QStringLiteral("1050")}));
    // Qt's row 0 is grid row 1, since the header is not among the model's rows.
    EXPECT_EQ(stg.data(stg.index(0, 2)).toString(), QStringLiteral("1050"));
    EXPECT_FALSE(stg.flags(stg.index(0, 1)) & Qt::ItemIsEditable);
}

TEST(ResultGridModel, TargetsOnlyListIsASnapshotOfHeaderAndTargetRows)
{
    SearchResults results;
    add(results, "100000000001", "a", 90, 95);
    add(results, "100000000002", "b", 100, 100);
    add(results, "100000000003", "c", 1, 2);
    ResultGridModel full(6);
    full.setHeaderText(ResultGridModel::kNewPriceColumn, QStringLiteral("税込(10%)"));
    full.showAll(&results);
    // Five columns leave out the saved copy of the old price, hence the mid(0, 5) in the
    // comparisons.
    ResultGridModel targets(5);
    targets.showTargetsOf(full);

    // The header and the records with 90 < 95 and 1 < 2; the one with equal prices is left out.
    ASSERT_EQ(targets.gridRowCount(), 3);
    EXPECT_EQ(rowCells(targets, 0), rowCells(full, 0).mid(0, 5));
    EXPECT_EQ(rowCells(targets, 1), rowCells(full, 1).mid(0, 5));
    EXPECT_EQ(rowCells(targets, 2), rowCells(full, 3).mid(0, 5));

    const QStringList before = rowCells(targets, 2);
    results.setExchanged(2);
    full.refresh();
    // Makes sure the exchange really changed the full list; otherwise the unchanged snapshot would
    // prove nothing.
    EXPECT_NE(rowCells(full, 3).mid(0, 5), before);
    EXPECT_EQ(rowCells(targets, 2), before);

    // Taken after an exchange, the snapshot shows the exchanged prices.
    ResultGridModel later(5);
    later.showTargetsOf(full);
    EXPECT_EQ(rowCells(later, 2), rowCells(full, 3).mid(0, 5));

    SearchResults none;
    add(none, "100000000004", "d", 5, 5);
    full.showAll(&none);
    targets.showTargetsOf(full);
    // With no targets the header row remains, and the rows of the earlier snapshot are gone.
    EXPECT_EQ(targets.gridRowCount(), 1);
}

TEST(ResultGridModel, PassesQtsModelTesterThroughFillsSnapshotsAndRefreshes)
{
    SearchResults results;
    // Odd records get an old price one higher than the new one and so are targets: 25 of the 50.
    for (int i = 0; i < 50; ++i)
        add(results, QByteArray::number(100000000000LL + i).constData(), "x", i, i % 2 ? i + 1 : i);
    ResultGridModel full(6);
    ResultGridModel targets(5);
    // Both testers are attached before the first fill, so they follow every change of rows below.
    // In Fatal mode the first breach of the model rules ends the test program.
    QAbstractItemModelTester fullTester(&full,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester targetsTester(&targets,
                                           QAbstractItemModelTester::FailureReportingMode::Fatal);
    full.showAll(&results);
    targets.showTargetsOf(full);
    EXPECT_EQ(targets.rowCount(), 25);
    results.setExchanged(1);
    full.refresh();
    // Without results the grid goes back to its design rows; rowCount() is one less because it
    // leaves out the header.
    full.showAll(nullptr);
    EXPECT_EQ(full.rowCount(), ResultGridModel::kDesignRowCount - 1);
    targets.showTargetsOf(full);
    // Blank rows are no targets, so nothing is copied below the header.
    EXPECT_EQ(targets.rowCount(), 0);
}

} // namespace
