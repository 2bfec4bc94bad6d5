// The check's outputs, all made from the same typed values.
#include "CheckReport.h"

#include "goods/GoodsMaster.h"
#include "platform/TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <array>

namespace {

constexpr int kColumns = 7;
using Cells = std::array<QString, kColumns>;
// The price and rate columns are aligned to the right, as numbers are.
constexpr int kFirstNumberColumn = 3;

// Columns of the aligned text are parted by this.
const QString kGap = QStringLiteral("  ");

QString rateText(const std::optional<qint32>& rate)
{
    return rate ? QString::number(*rate) : QString();
}

Cells cellsOf(const InstallationCheck& check, const CheckTarget& target)
{
    return {check.name,
            target.code,
            target.name,
            QString::number(target.newPrice),
            QString::number(target.oldPrice),
            check.newRate.value_or(QString()),
            rateText(check.oldRate)};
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

// The list window's two counts, or the line that says there is nothing to exchange.
QString countsOf(const InstallationCheck& check)
{
    if (check.targets.isEmpty())
        return QStringLiteral("入れ替え対象はありませんでした（検索件数：%1件）")
            .arg(*check.searched);
    return QStringLiteral("検索件数：%1件").arg(*check.searched) + kGap +
           QStringLiteral("入替対象件数：%1件").arg(check.targets.size());
}

QJsonValue optionalValue(const std::optional<qint32>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalText(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject jsonOf(const InstallationCheck& check)
{
    QJsonArray targets;
    for (const CheckTarget& target : check.targets)
        targets.append(QJsonObject{{QStringLiteral("code"), target.code},
                                   {QStringLiteral("name"), target.name},
                                   {QStringLiteral("newPrice"), target.newPrice},
                                   {QStringLiteral("oldPrice"), target.oldPrice}});
    return QJsonObject{
        {QStringLiteral("name"), check.name},
        {QStringLiteral("registry"), check.registryPath},
        {QStringLiteral("installDir"), optionalText(check.installDir)},
        {QStringLiteral("exitCode"), static_cast<int>(check.outcome)},
        {QStringLiteral("cause"), optionalText(check.cause)},
        {QStringLiteral("newRate"),
         check.newRate ? QJsonValue(*check.newRate) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("oldRate"), optionalValue(check.oldRate)},
        {QStringLiteral("searched"), optionalValue(check.searched)},
        {QStringLiteral("targetCount"), check.wasSearched()
                                            ? QJsonValue(static_cast<int>(check.targets.size()))
                                            : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("targets"), targets},
    };
}

} // namespace

namespace CheckReport {

QStringList headers()
{
    return {QStringLiteral("設置先"),
            GoodsMaster::kCodeField,
            GoodsMaster::kNameField,
            QStringLiteral("新税率の税込価格"),
            QStringLiteral("旧税率の税込価格"),
            QStringLiteral("新税率"),
            QStringLiteral("旧税率")};
}

void printText(QTextStream& out, const QList<InstallationCheck>& checks)
{
    // One installation needs no column, nor a prefix, to say which one a line is of.
    const int first = checks.size() == 1 ? 1 : 0;
    Cells header;
    std::copy_n(headers().cbegin(), kColumns, header.begin());
    QList<Cells> rows{header};
    for (const InstallationCheck& check : checks) {
        for (const CheckTarget& target : check.targets)
            rows.append(cellsOf(check, target));
    }
    if (rows.size() > 1) {
        // Each column as wide as its widest cell.
        std::array<int, kColumns> widths{};
        for (const Cells& cells : rows) {
            for (int c = first; c < kColumns; ++c)
                widths[c] = std::max(widths[c], TerminalText::displayWidth(oneLine(cells[c])));
        }
        for (const Cells& cells : rows) {
            QString line;
            for (int c = first; c < kColumns; ++c) {
                const QString cell = oneLine(cells[c]);
                if (c > first)
                    line += kGap;
                line += c < kFirstNumberColumn ? TerminalText::padRight(cell, widths[c])
                                               : TerminalText::padLeft(cell, widths[c]);
            }
            out << line << '\n';
        }
    }
    for (const InstallationCheck& check : checks) {
        if (check.wasSearched())
            out << (first == 0 ? check.name + QStringLiteral(": ") : QString()) << countsOf(check)
                << '\n';
    }
}

void printCsv(QTextStream& out, const QList<InstallationCheck>& checks)
{
    // A header alone would read as "nothing to correct".
    if (std::none_of(checks.cbegin(), checks.cend(),
                     [](const InstallationCheck& check) { return check.wasSearched(); }))
        return;
    const auto print = [&out](const Cells& cells, auto&& field) {
        for (int c = 0; c < kColumns; ++c) {
            if (c > 0)
                out << ',';
            out << field(c, cells[c]);
        }
        out << "\r\n";
    };
    Cells header;
    std::copy_n(headers().cbegin(), kColumns, header.begin());
    print(header, [](int, const QString& text) { return csvField(text); });
    // The prices and the previous rate are numbers the program wrote; everything else is text
    // read from the installation's files.
    const auto cell = [](int column, const QString& text) {
        const bool number = column == 3 || column == 4 || column == 6;
        return number ? text : csvText(text);
    };
    for (const InstallationCheck& check : checks) {
        for (const CheckTarget& target : check.targets)
            print(cellsOf(check, target), cell);
    }
}

QByteArray json(const QList<InstallationCheck>& checks)
{
    QJsonArray installations;
    QList<CheckOutcome> outcomes;
    for (const InstallationCheck& check : checks) {
        installations.append(jsonOf(check));
        outcomes.append(check.outcome);
    }
    const QJsonObject document{
        {QStringLiteral("version"), kJsonVersion},
        {QStringLiteral("exitCode"), static_cast<int>(combinedOutcome(outcomes))},
        {QStringLiteral("installations"), installations},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString csvText(const QString& text)
{
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStart.contains(text.front()))
        return csvField(QLatin1Char('\'') + text);
    return csvField(text);
}

} // namespace CheckReport
