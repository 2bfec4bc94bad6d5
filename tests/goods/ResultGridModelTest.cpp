// The result grid model as views see it: rows below the header, rows told in batches, cell
// changes told, the targets-only fill; and Qt's model tester over all of it.
#include "goods/ResultGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Row numbers expected below are worked out from the model's own batch size, so the tests follow
// it when it changes.
constexpr int kBatch = ResultGridModel::kPublishBatch;

// One grid row as text, read through cell() and cut to the grid's own column count, so a
// five-column grid gives five values and compares directly with a five-element list.
QStringList rowCells(const ResultGridModel& grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.gridColumnCount(); ++c)
        cells.append(grid.cell(c, row));
    return cells;
}

// --- The model as views see it ---

TEST(ResultGridModel, ViewRowsAreGridRowsBelowTheHeader)
{
    // cell() and setCell() count rows from the header as row 0, while data() and index() count
    // from the first row beneath it. Grid row 2, written below, is therefore view row 1, and three
    // grid rows give a rowCount() of 2.
    ResultGridModel stg(6);
    stg.setGridRowCount(3);
    stg.publishRows();
    stg.setCell(1, 0, QStringLiteral("商品名"));
    stg.setGoodsRow(2, QStringLiteral("100000000002"), QStringLiteral("みかん"), 90, 100, true);
    EXPECT_EQ(stg.rowCount(), 2);
    EXPECT_EQ(stg.data(stg.index(1, 1)).toString(), QStringLiteral("みかん"));
    // The last argument of setGoodsRow, true here, puts the target mark "flg" into column 4.
    EXPECT_EQ(stg.data(stg.index(1, 4)).toString(), QStringLiteral("flg"));
    EXPECT_EQ(stg.data(stg.index(0, 1)).toString(), QString());
    EXPECT_EQ(stg.headerData(1, Qt::Horizontal).toString(), QStringLiteral("商品名"));
    // Views must not change cells by themselves: the item is not editable, and setData() refuses
    // even when called directly.
    EXPECT_FALSE(stg.flags(stg.index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(stg.setData(stg.index(1, 1), QStringLiteral("x")));
}

TEST(ResultGridModel, AddedRowsReachViewsInBatches)
{
    // A new grid already has two rows, the header and one below it. That is why rowCount() is 1
    // before anything is told, and why the first insertion starts at view row 1.
    ResultGridModel stg(6);
    QSignalSpy inserted(&stg, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&stg, &QAbstractItemModel::rowsRemoved);

    // The search's way: one row at a time.
    for (int i = 0; i < kBatch - 1; ++i)
        stg.setGridRowCount(stg.gridRowCount() + 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(stg.rowCount(), 1);
    stg.setGridRowCount(stg.gridRowCount() + 1);
    // The added row number kBatch completes the batch. rowsInserted carries parent, first and
    // last, so [1] and [2] are the ends of the range: rows 1 to kBatch, beside row 0 which was
    // there before.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), kBatch);
    EXPECT_EQ(stg.rowCount(), kBatch + 1);

    // Ten rows do not fill a batch, so they reach the views through publishRows(); a second call
    // with nothing pending must send no signal.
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
    // The views knew kBatch + 11 rows and keep kBatch - 1, so the range removed ends at kBatch +
    // 10. The five rows never told must not appear in it, since a view would be asked to drop rows
    // it does not have.
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), kBatch - 1);
    EXPECT_EQ(removed[0][2].toInt(), kBatch + 10);
    EXPECT_EQ(stg.rowCount(), kBatch - 1);
    stg.setGridRowCount(stg.gridRowCount() + 5);
    // Here the grid shrinks from kBatch + 5 to kBatch + 2 rows, still more than the views know, so
    // there is nothing to tell them.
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
    // Grid row 3 is view row 2; the column stays the same.
    EXPECT_EQ(changed[0][0].toModelIndex(), stg.index(2, 2));
    stg.setGoodsRow(1, QStringLiteral("100000000001"), QStringLiteral("a"), 1, 2, true);
    ASSERT_EQ(changed.count(), 2);
    // A whole goods row is told as one change spanning columns 0 to 5, not as one signal for each
    // cell.
    EXPECT_EQ(changed[1][0].toModelIndex(), stg.index(0, 0));
    EXPECT_EQ(changed[1][1].toModelIndex(), stg.index(0, 5));
    // Grid row 5 is not published, so a signal would name an index the views do not have.
    stg.setCell(2, 5, QStringLiteral("1"));
    EXPECT_EQ(changed.count(), 2);
    stg.setCell(3, 0, QStringLiteral("税込(8%)"));
    ASSERT_EQ(header.count(), 1);
    // Row 0 is no view row: its change goes out as headerDataChanged, whose second argument is the
    // first section concerned.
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

    // One column fewer than the source, so the sixth column has to be left out of the copy.
    ResultGridModel stg2(5);
    QSignalSpy reset(&stg2, &QAbstractItemModel::modelReset);
    stg2.fillTargetsFrom(stg);
    EXPECT_EQ(reset.count(), 1);
    // The header and the target rows 1, 3 and 5, closed up to rows 1 to 3.
    ASSERT_EQ(stg2.gridRowCount(), 4);
    EXPECT_EQ(stg2.rowCount(), 3);
    EXPECT_EQ(rowCells(stg2, 0), header.mid(0, 5));
    EXPECT_EQ(rowCells(stg2, 1), QStringList({"100000000001", "りんご", "1030", "1050", "flg"}));
    EXPECT_EQ(rowCells(stg2, 2), QStringList({"999999999999A", "パン", "0", "5", "flg"}));
    // The cell's text is copied as it stands; building it again from a number would lose the "円".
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
    // Rows and text from an earlier fill must be gone afterwards, also when the new source has no
    // targets.
    stg2.setGridRowCount(4);
    stg2.setCell(0, 2, QStringLiteral("old"));
    stg2.fillTargetsFrom(stg);
    EXPECT_EQ(stg2.gridRowCount(), 1);
    EXPECT_EQ(stg2.rowCount(), 0);
    EXPECT_EQ(stg2.cell(0, 0), QStringLiteral("商品コード"));
}

TEST(ResultGridModel, HeaderShowsRowZero)
{
    ResultGridModel stg(6);
    stg.setCell(2, 0, QStringLiteral("税込(10%)"));
    // The leading zero shows that the header hands out the text itself and not a number made from
    // it.
    stg.setCell(3, 0, QStringLiteral("0123"));
    EXPECT_EQ(stg.headerData(2, Qt::Horizontal).toString(), QStringLiteral("税込(10%)"));
    EXPECT_EQ(stg.headerData(3, Qt::Horizontal).toString(), QStringLiteral("0123"));
}

TEST(ResultGridModel, PassesQtsModelTesterThroughGrowthShrinkAndTargetsFill)
{
    ResultGridModel stg(6);
    ResultGridModel stg2(5);
    // Each tester checks every signal the model sends against what it then answers; a
    // breach fails the test through its own QtTest failure report.
    QAbstractItemModelTester testStg(&stg, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester testStg2(&stg2, QAbstractItemModelTester::FailureReportingMode::Fatal);
    stg.setCell(0, 0, QStringLiteral("商品コード"));
    // Two full batches go out during the loop, and the few rows left over wait for publishRows().
    const int rows = 2 * kBatch + 5;
    for (int row = 1; row <= rows; ++row) {
        stg.setGridRowCount(row + 1);
        // Each seventh row is a target, so the fill below must find rows / 7 of them, the integer
        // division dropping the incomplete last group.
        stg.setGoodsRow(row, QString::number(100000000000LL + row), QStringLiteral("名"), row,
                        row % 7 == 0 ? row + 1 : row - 1, row % 7 == 0);
    }
    stg.publishRows();
    EXPECT_EQ(stg.rowCount(), rows);
    stg2.fillTargetsFrom(stg);
    EXPECT_EQ(stg2.rowCount(), rows / 7);
    stg.setGridRowCount(kBatch / 2);
    EXPECT_EQ(stg.rowCount(), kBatch / 2 - 1);
    // Source and destination are the same grid, so the rows have to be gathered before the old
    // ones are dropped. As each row in it is a target, the count stays.
    stg2.fillTargetsFrom(stg2);
    EXPECT_EQ(stg2.rowCount(), rows / 7);
}

} // namespace
