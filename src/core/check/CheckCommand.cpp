// The read-only check's command line: which installations, which output, how long each may take.
#include "CheckCommand.h"

#include "check/BoundedWork.h"
#include "check/CheckReport.h"
#include "platform/CommandLine.h"
#include "platform/RegistryFile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <chrono>

namespace {

constexpr int kUsageError = static_cast<int>(CheckOutcome::Configuration);

} // namespace

CheckCommand::CheckCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

int CheckCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "POS の商品マスタを検索し、入れ替えが必要な商品（現在の税率の税込価格が前の税率の"
        "税込価格より低い商品）を、一覧画面と同じ順序で表示します。商品マスタ、ログ、"
        "バックアップには何も書き込みません。\n"
        "終了コード: 0 入れ替え対象なし、1 入れ替え対象あり、2 設定の誤り（原因は標準エラー"
        "出力に表示）、3 商品マスタにいま接続できない（あとで再試行）、4 税改正日の前。"
        "複数の設置先では、2 がひとつでもあれば 2、なければ 3、4、1、0 の順です。"));
    CommandLine commandLine(parser);
    const QCommandLineOption csv(
        QStringLiteral("csv"),
        QStringLiteral("CSV で出力します（UTF-8、見出し行つき、RFC 4180 の引用、行末 CRLF）。"
                       "= + - @ タブ CR で始まる文字の欄には先頭に ' を付けます。"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("設置先ごとの結果と件数を JSON で出力します。"));
    const QCommandLineOption registry(
        QStringLiteral("registry"),
        QStringLiteral("検査する設置先のレジストリファイル。フォルダならその中の .reg ファイル"
                       "すべて。繰り返し指定できます。既定は TRELVANIK_HKLM か "
                       "/etc/trelvanik/hklm.reg。"),
        QStringLiteral("FILE"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("設置先ひとつの検査に待つ秒数（1〜%1）。過ぎたら打ち切り、その設置先は"
                       "終了コード 3 とします。")
            .arg(kMaxTimeoutSeconds),
        QStringLiteral("SECONDS"));
    parser.addOptions({csv, json, registry, timeout});

    if (const std::optional<int> ended =
            commandLine.parse(arguments, kProgramName, m_out, m_err,
                              static_cast<int>(CheckOutcome::NoTarget), kUsageError))
        return *ended;
    const auto usage = [this](const QString& complaint) {
        m_err << complaint << '\n' << CommandLine::helpHint() << '\n';
        return kUsageError;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("引数は取りません: ") +
                     parser.positionalArguments().join(QLatin1Char(' ')));
    if (parser.isSet(csv) && parser.isSet(json))
        return usage(QStringLiteral("--csv と --json は同時に指定できません"));
    std::optional<std::chrono::milliseconds> bound;
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int seconds = parser.value(timeout).toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxTimeoutSeconds)
            return usage(QStringLiteral("--timeout には 1 から %1 までの秒数を指定してください: %2")
                             .arg(kMaxTimeoutSeconds)
                             .arg(parser.value(timeout)));
        bound = std::chrono::seconds(seconds);
    }
    const std::optional<QStringList> files = registryFiles(parser.values(registry));
    if (!files)
        return kUsageError;

    QList<InstallationCheck> checks;
    QList<CheckOutcome> outcomes;
    for (const QString& file : *files) {
        std::optional<InstallationCheck> check = BoundedWork::runWithin<InstallationCheck>(
            bound, [file] { return InstallationCheck::run(file); });
        if (!check)
            check = InstallationCheck::timedOut(
                file,
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*bound).count()));
        // Whatever was not searched says why, in every output format, in its order.
        if (!check->cause.isEmpty()) {
            m_err << check->name << QStringLiteral(": ") << check->cause << '\n';
            m_err.flush();
        }
        outcomes.append(check->outcome);
        checks.append(std::move(*check));
    }

    if (parser.isSet(json))
        m_out << QString::fromUtf8(CheckReport::json(checks));
    else if (parser.isSet(csv))
        CheckReport::printCsv(m_out, checks);
    else
        CheckReport::printText(m_out, checks);
    m_out.flush();
    return static_cast<int>(combinedOutcome(outcomes));
}

std::optional<QStringList> CheckCommand::registryFiles(const QStringList& named)
{
    if (named.isEmpty())
        return QStringList{RegistryFile::defaultPath()};
    QStringList files;
    for (const QString& path : named) {
        if (!QFileInfo(path).isDir()) {
            files.append(path); // a file that is missing is that installation's error
            continue;
        }
        const QDir folder(path);
        // ".reg" in any case, as the registry editor's files come from Windows.
        const QStringList names =
            folder.entryList({QStringLiteral("*.reg")}, QDir::Files, QDir::Name);
        if (names.isEmpty()) {
            m_err
                << QStringLiteral("フォルダ %1 にレジストリファイル（*.reg）がありません").arg(path)
                << '\n';
            return std::nullopt;
        }
        for (const QString& name : names)
            files.append(folder.filePath(name));
    }
    return files;
}
