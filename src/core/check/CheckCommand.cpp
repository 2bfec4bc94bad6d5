// The read-only check for the shop's support staff: the correction search's targets, listed.
#include "CheckCommand.h"

#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/SearchResults.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/TerminalText.h"
#include "settings/Installation.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

namespace {

using Cells = std::array<QString, 4>;

// Columns of the aligned text are parted by this.
const QString kGap = QStringLiteral("  ");

// A target row's cells as the list shows them: code (replacement characters where its bytes are
// no valid text), name, the price at the current rate, the price at the previous rate.
Cells cellsOf(const SearchResults& results, int row)
{
    return {results.code(row), results.name(row), QString::number(results.newPrice(row)),
            QString::number(results.oldPrice(row))};
}

// One line a cell on a terminal: control characters (a line break in a name) become spaces.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text;
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
QString csvField(const QString& text)
{
    static const QString special = QStringLiteral(",\"\r\n");
    if (!std::any_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); }))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

CheckCommand::CheckCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

int CheckCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "POS の商品マスタを検索し、入れ替えが必要な商品（現在の税率の税込価格が前の税率の"
        "税込価格より低い商品）を、一覧画面と同じ列と順序で表示します。商品マスタ、ログ、"
        "バックアップには何も書き込みません。\n"
        "終了コード: 0 入れ替え対象なし、1 入れ替え対象あり、2 エラー（原因は標準エラー"
        "出力に表示）。"));
    CommandLine commandLine(parser);
    const QCommandLineOption csv(
        QStringLiteral("csv"),
        QStringLiteral("CSV で出力します（UTF-8、見出し行つき、RFC 4180 の引用、行末 CRLF）。"
                       "入れ替え対象がなければ見出し行だけです。"));
    parser.addOption(csv);

    if (const std::optional<int> ended =
            commandLine.parse(arguments, kProgramName, m_out, m_err, kNoTarget, kError))
        return *ended;
    if (!parser.positionalArguments().isEmpty()) {
        m_err << QStringLiteral("引数は取りません: ")
              << parser.positionalArguments().join(QLatin1Char(' ')) << '\n'
              << CommandLine::helpHint() << '\n';
        return kError;
    }

    try {
        const Installation installation = Installation::read();
        installation.requireFolder();
        // The previous rate is the one in force when the search starts, as in the list.
        const QStringList columns = headers(installation);
        SearchState state;
        const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
        CorrectionSearch(*goods, installation.pricing.GetUseUnitPrice(), state).run();
        if (parser.isSet(csv))
            printCsv(columns, state.results);
        else
            printText(columns, state.results);
        m_out.flush();
        return state.results.targetCount() == 0 ? kNoTarget : kTargets;
    } catch (const AppError& error) {
        m_err << error.shown() << '\n';
    } catch (const std::exception& error) {
        m_err << QStringLiteral("予期しないエラー: ") << QString::fromLocal8Bit(error.what())
              << '\n';
    }
    return kError;
}

QStringList CheckCommand::headers(const Installation& installation)
{
    const qint32 previousRate = installation.taxRate.GetPreviousRate(Clock::nowTDateTime());
    return {GoodsMaster::kCodeField, GoodsMaster::kNameField,
            QStringLiteral("税込(") + installation.taxRateText + QStringLiteral("%)"),
            QStringLiteral("税込(") + QString::number(previousRate) + QStringLiteral("%)")};
}

void CheckCommand::printText(const QStringList& headers, const SearchResults& results)
{
    if (results.targetCount() == 0) {
        m_out << QStringLiteral("入れ替え対象はありませんでした（検索件数：%1件）")
                     .arg(results.size())
              << '\n';
        return;
    }
    // Code and name left-aligned, prices right-aligned, each column as wide as its widest cell.
    std::array<int, 4> widths{};
    const auto widen = [&widths](const Cells& cells) {
        for (size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], TerminalText::displayWidth(oneLine(cells[c])));
    };
    const Cells header{headers[0], headers[1], headers[2], headers[3]};
    widen(header);
    for (int row = 0; row < results.size(); ++row) {
        if (results.isTarget(row))
            widen(cellsOf(results, row));
    }
    const auto print = [this, &widths](const Cells& cells) {
        m_out << TerminalText::padRight(oneLine(cells[0]), widths[0]) << kGap
              << TerminalText::padRight(oneLine(cells[1]), widths[1]) << kGap
              << TerminalText::padLeft(oneLine(cells[2]), widths[2]) << kGap
              << TerminalText::padLeft(oneLine(cells[3]), widths[3]) << '\n';
    };
    print(header);
    for (int row = 0; row < results.size(); ++row) {
        if (results.isTarget(row))
            print(cellsOf(results, row));
    }
    // The list window's two counts.
    m_out << QStringLiteral("検索件数：%1件").arg(results.size()) << kGap
          << QStringLiteral("入替対象件数：%1件").arg(results.targetCount()) << '\n';
}

void CheckCommand::printCsv(const QStringList& headers, const SearchResults& results)
{
    const auto print = [this](const Cells& cells) {
        m_out << csvField(cells[0]) << ',' << csvField(cells[1]) << ',' << csvField(cells[2]) << ','
              << csvField(cells[3]) << "\r\n";
    };
    print({headers[0], headers[1], headers[2], headers[3]});
    for (int row = 0; row < results.size(); ++row) {
        if (results.isTarget(row))
            print(cellsOf(results, row));
    }
}
