// The check's rules as tables: which CSV text cells a spreadsheet would run as formulas and how
// they are made inert, and which exit code a run over many installations gives.
#include "check/CheckReport.h"
#include "check/InstallationCheck.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

TEST(CheckCsv, TextCellsThatASpreadsheetWouldRunAreMadeInert)
{
    const struct
    {
        QString text;
        QString cell;
    } rows[] = {
        {QStringLiteral("=1+2"), QStringLiteral("'=1+2")},
        {QStringLiteral("+81 3 1234"), QStringLiteral("'+81 3 1234")},
        {QStringLiteral("-"), QStringLiteral("'-")},
        {QStringLiteral("-5"),
         QStringLiteral("'-5")}, // a text cell, even when it reads as a number
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("\tタブ"), QStringLiteral("'\tタブ")},
        // A carriage return makes the field a quoted one as well.
        {QStringLiteral("\r改行"), QStringLiteral("\"'\r改行\"")},
        // Made inert, then quoted for its comma and quotes.
        {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
         QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")},
        // Only the first character counts.
        {QStringLiteral("a=b"), QStringLiteral("a=b")},
        {QStringLiteral(" =1"), QStringLiteral(" =1")},
        {QStringLiteral("\n=1"), QStringLiteral("\"\n=1\"")},
        {QStringLiteral("'=1"), QStringLiteral("'=1")},
        // Full-width signs are no formula to a spreadsheet.
        {QStringLiteral("＝１"), QStringLiteral("＝１")},
        {QStringLiteral("100000000001"), QStringLiteral("100000000001")},
        {QString(), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(CheckReport::csvText(row.text), row.cell);
    }
}

TEST(CheckOutcomes, TheRunGivesTheWeightiestOutcome)
{
    using O = CheckOutcome;
    const struct
    {
        QList<O> outcomes;
        O run;
    } rows[] = {
        {{}, O::NoTarget},
        {{O::NoTarget, O::NoTarget}, O::NoTarget},
        {{O::NoTarget, O::Targets}, O::Targets},
        {{O::Targets, O::BeforeRevision, O::NoTarget}, O::BeforeRevision},
        {{O::BeforeRevision, O::Unreachable, O::Targets}, O::Unreachable},
        {{O::Unreachable, O::Configuration, O::BeforeRevision}, O::Configuration},
        {{O::Configuration}, O::Configuration},
        {{O::Targets, O::Targets, O::Unreachable}, O::Unreachable},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(combinedOutcome(rows[i].outcomes)),
                  static_cast<int>(rows[i].run));
    }
}

} // namespace
