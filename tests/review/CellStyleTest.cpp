// The fill and alignment of every kind of result grid cell.
#include "goods/GoodsMaster.h"
#include "job/SearchResults.h"
#include "review/ResultCellDelegate.h"
#include "review/ResultGridModel.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// One cell to look up and the look it must have. gridRow counts the header as row 0, so grid row 1
// is the model's first data row. The text in what goes into the failure trace to tell the table
// entries apart.
struct CellCase
{
    const char* what;
    int gridRow;
    int column;
    bool selected;
    QColor fill;
    Qt::Alignment horizontal;
};

const QColor kHeader(0x84, 0xFB, 0xE6);
const QColor kTarget(0xFF, 0x80, 0x80);
const QColor kSelection(0x29, 0x78, 0xFC);

// Looks the colour up at the call, because the palette belongs to the running application and
// cannot be a namespace constant like the colours above.
QColor windowColour()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

// The style a grid's painter takes for a cell of `grid`: its roles, as the delegate reads them.
CellStyle styleOf(const ResultGridModel& grid, int gridRow, int column, bool selected)
{
    // The header has no model index: its roles come from headerData, with the column as the
    // section.
    if (gridRow == 0)
        return cellStyle(grid.headerData(column, Qt::Horizontal, Qt::BackgroundRole),
                         grid.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole), selected);
    // Model rows leave the header out, so grid row 2 is model row 1.
    const QModelIndex index = grid.index(gridRow - 1, column);
    return cellStyle(index.data(Qt::BackgroundRole), index.data(Qt::TextAlignmentRole), selected);
}

GoodsRecord goods(const char* code, const QString& name)
{
    return GoodsRecord{QString::fromLatin1(code),           name, 0, 0,
                       GoodsKey(QString::fromLatin1(code)), {}};
}

TEST(CellStyle, FillAndAlignmentOfEachKindOfCell)
{
    // Row 1 is an ordinary row, row 2 a target row, row 3 a target row the replacement exchanged.
    SearchResults results;
    // The two numbers are the new and the old price. The target flag is passed separately and is
    // not worked out from them here.
    results.append(goods("100000000001", QStringLiteral("りんご")), 100, 100, false);
    results.append(goods("100000000002", QStringLiteral("みかん")), 100, 105, true);
    results.append(goods("100000000003", QStringLiteral("ぶどう")), 100, 105, true);
    // The argument counts from 0, so 2 marks the third result, shown in grid row 3.
    results.setExchanged(2);
    ResultGridModel grid(6);
    // The grid is given the address of results, which is declared first and so is destroyed after
    // the grid.
    grid.showAll(&results);

    // The target fill belongs to price columns 2 and 3 alone; code and name keep the window colour
    // even in a target row. Selection replaces either fill but leaves the alignment as it was.
    const CellCase cases[] = {
        {"header code", 0, 0, false, kHeader, Qt::AlignHCenter},
        {"header name", 0, 1, false, kHeader, Qt::AlignHCenter},
        {"header price", 0, 3, false, kHeader, Qt::AlignHCenter},
        {"plain code", 1, 0, false, windowColour(), Qt::AlignHCenter},
        {"plain name", 1, 1, false, windowColour(), Qt::AlignLeft},
        {"plain new price", 1, 2, false, windowColour(), Qt::AlignRight},
        {"plain old price", 1, 3, false, windowColour(), Qt::AlignRight},
        {"target code", 2, 0, false, windowColour(), Qt::AlignHCenter},
        {"target name", 2, 1, false, windowColour(), Qt::AlignLeft},
        {"target new price", 2, 2, false, kTarget, Qt::AlignRight},
        {"target old price", 2, 3, false, kTarget, Qt::AlignRight},
        {"exchanged target price", 3, 2, false, kTarget, Qt::AlignRight},
        {"selected plain code", 1, 0, true, kSelection, Qt::AlignHCenter},
        {"selected target price", 2, 3, true, kSelection, Qt::AlignRight},
        {"selected target name", 2, 1, true, kSelection, Qt::AlignLeft},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CellStyle style = styleOf(grid, c.gridRow, c.column, c.selected);
        // Comparing names checks the #rrggbb value and makes a mismatch readable in the output.
        EXPECT_EQ(style.fill.name(), c.fill.name());
        EXPECT_EQ(style.text.name(), QColor(Qt::black).name());
        // The alignment holds both directions in one set of flags, so each half is masked out
        // before it is compared.
        EXPECT_EQ(style.alignment & Qt::AlignHorizontal_Mask, c.horizontal);
        EXPECT_EQ(style.alignment & Qt::AlignVertical_Mask, Qt::AlignVCenter);
    }
}

TEST(CellStyle, TargetsOnlyListColoursEveryPriceCell)
{
    SearchResults results;
    results.append(goods("100000000001", QStringLiteral("a")), 90, 95, true);
    results.append(goods("100000000002", QStringLiteral("b")), 100, 100, false);
    results.append(goods("100000000003", QStringLiteral("c")), 1, 2, true);
    ResultGridModel full(6);
    full.showAll(&results);
    ResultGridModel targets(5);
    targets.showTargetsOf(full);

    // Two targets and the header make three rows. Without this check an empty list would skip the
    // loop and pass.
    ASSERT_EQ(targets.gridRowCount(), 3);
    // Starts below the header. Row 2 here is the third result, so a grid that took the second
    // result instead would show a plain fill.
    for (int row = 1; row < targets.gridRowCount(); ++row) {
        for (int column = 2; column <= 3; ++column)
            EXPECT_EQ(styleOf(targets, row, column, false).fill.name(), kTarget.name())
                << "row " << row << " column " << column;
    }
}

} // namespace
