// The command-line restore for the shop's support staff: lists the backups of the installation,
// or puts back the prices one exchange run changed, from its backup.
#include "RestoreCommand.h"

#include "BackupFolders.h"
#include "BackupRuns.h"
#include "RecordedRun.h"
#include "RestoreRun.h"

#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/CommandLine.h"
#include "platform/TerminalText.h"
#include "settings/Installation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Cells between the brackets of the progress bar: at 50% it shows 15 '#' and 15 '-'.
constexpr int kBarWidth = 30;

using TerminalText::padLeft;
using TerminalText::padRight;

QString number(qint64 value)
{
    return QString::number(value);
}

// The headers and rows of the goods tables share these widths; changing one in a single place
// would push the columns out of line.
const int kCodeWidth = 16;
const int kPriceWidth = 10;

// The order, price10 then price9, must stay that of pricesHeader, or prices would stand under the
// wrong field name.
QString pricesColumns(const GoodsPrices& prices)
{
    return padLeft(number(prices.price10), kPriceWidth) +
           padLeft(number(prices.price9), kPriceWidth);
}

QString pricesHeader()
{
    return padLeft(GoodsMaster::kPrice10Field, kPriceWidth) +
           padLeft(GoodsMaster::kPrice9Field, kPriceWidth);
}

// Shows just the backup's prices, as those are what the goods get. An empty list prints nothing,
// not even its title.
void printRestored(QTextStream& out, const std::vector<RestoreItem>& items, bool dryRun)
{
    if (items.empty())
        return;
    out << (dryRun ? QStringLiteral("戻す商品（バックアップの価格に戻す）:")
                   : QStringLiteral("戻した商品（バックアップの価格に戻した）:"))
        << '\n';
    out << "  " << padRight(GoodsMaster::kCodeField, kCodeWidth) << pricesHeader() << '\n';
    for (const RestoreItem& item : items)
        out << "  " << padRight(item.code, kCodeWidth) << pricesColumns(item.backup) << '\n';
}

// Goods listed with the backup's prices and the ones they hold now.
void printWithNow(QTextStream& out, const QString& title, const std::vector<RestoreItem>& items)
{
    if (items.empty())
        return;
    out << title << '\n';
    // The upper header spans pairs of price columns: the backup's title is padded to 2 * 10 = 20
    // cells, so the title for the current prices starts over the second pair.
    out << "  " << padRight(QString(), kCodeWidth)
        << padRight(QStringLiteral("  バックアップ"), 2 * kPriceWidth) << QStringLiteral("  現在")
        << '\n';
    out << "  " << padRight(GoodsMaster::kCodeField, kCodeWidth) << pricesHeader() << pricesHeader()
        << '\n';
    for (const RestoreItem& item : items) {
        out << "  " << padRight(item.code, kCodeWidth) << pricesColumns(item.backup);
        // A goods without current prices gets one marker in place of the second pair.
        if (item.now)
            out << pricesColumns(*item.now);
        else
            out << padLeft(QStringLiteral("（なし）"), kPriceWidth);
        out << '\n';
    }
}

// These goods are no longer in the goods master, so there are no current prices to set beside the
// backup's.
void printMissing(QTextStream& out, const std::vector<RestoreItem>& items)
{
    if (items.empty())
        return;
    out << QStringLiteral("商品マスタにもうない商品:") << '\n';
    out << "  " << padRight(GoodsMaster::kCodeField, kCodeWidth) << pricesHeader() << '\n';
    for (const RestoreItem& item : items)
        out << "  " << padRight(item.code, kCodeWidth) << pricesColumns(item.backup) << '\n';
}

// `dryRun` only picks the wording of the first row, "to restore" or "restored". The confirmation
// step passes true in a real run as well, because nothing has been put back at that point.
void printSummary(QTextStream& out, const RestoreResult& result, bool dryRun)
{
    const int width = 30;
    const auto row = [&out](const QString& what, qint64 count) {
        out << "  " << padRight(what, width) << padLeft(number(count), 8) << '\n';
    };
    out << QStringLiteral("集計:") << '\n';
    row(dryRun ? QStringLiteral("戻す商品") : QStringLiteral("戻した商品"),
        qint64(result.restored.size()));
    // `unchanged` is a plain count, while the other rows take the size of a list; goods still at
    // the backup's prices can therefore be counted but not listed.
    row(QStringLiteral("バックアップのままの商品"), result.unchanged);
    row(QStringLiteral("変更があり戻さない商品"), qint64(result.changed.size()));
    row(QStringLiteral("商品マスタにもうない商品"), qint64(result.missing.size()));
    row(QStringLiteral("入れ替えの記録がない商品"), qint64(result.notLogged.size()));
    row(QStringLiteral("入れ替えの対象でなかった商品"), qint64(result.others.size()));
}

} // namespace

// Keeps references to the three streams, which must outlive this object.
RestoreCommand::RestoreCommand(QTextStream& in, QTextStream& out, QTextStream& err)
    : m_in(in), m_out(out), m_err(err)
{
}

// Settles the arguments first, then reads the installation, and goes to the list without a stamp
// or to the restore with one. An AppError from either path, RefusedBackup included, ends here as a
// message on `err` and kError; other exceptions pass through.
int RestoreCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "入れ替えの前に取ったバックアップ（インストールフォルダの "
        "PendrikBAK/yyyymmddhhnnss）から、その入れ替えで入れ替えた価格だけを"
        "商品マスタに戻します。\n"
        "引数なし: バックアップを新しい順に、いま戻せる商品の数とともに一覧します。\n"
        "戻すのは、その入れ替えの記録（バックアップフォルダの trelvanik.journal）にあり、"
        "いまもその入れ替えで入れた価格を持つ商品だけです。記録がほかのインストールや"
        "ほかのバックアップのもの、またはバックアップの商品マスタと合わないときは戻しません。"
        "戻す前に商品ファイルをバックアップします。\n"
        "端末から実行すると戻す前に確認します。端末でないときは --yes が必要です。\n"
        "終了コード: 0 戻せる商品をすべて戻した、1 その入れ替えの対象で戻さない商品があった"
        "（または中止した、ログに記録できなかった）、2 エラー。"));
    CommandLine commandLine(parser);
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("何をするかを表示するだけで、商品マスタも"
                                                   "ログも変更しません。"));
    const QCommandLineOption yes({QStringLiteral("y"), QStringLiteral("yes")},
                                 QStringLiteral("確認せずに戻します（端末から実行しないときに"
                                                "必要です）。"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("戻さない商品をすべて一覧します（既定では"
                                                    "その入れ替えの対象だったものだけ）。"));
    parser.addOption(dryRun);
    parser.addOption(yes);
    parser.addOption(verbose);
    parser.addPositionalArgument(
        QStringLiteral("STAMP"),
        QStringLiteral("戻すバックアップ: フォルダ名（例 20261217023001）またはそのパス。"),
        QStringLiteral("[STAMP]"));

    // A value here means the command is finished and is its exit code; an empty optional means go
    // on.
    if (const std::optional<int> ended = commandLine.parse(
            arguments, QCoreApplication::applicationName(), m_out, m_err, kAllDone, kError))
        return *ended;
    const QStringList positional = parser.positionalArguments();
    // Refused before the installation is read, rather than restoring the first backup and ignoring
    // the rest.
    if (positional.size() > 1) {
        m_err << QStringLiteral("バックアップは一つだけ指定してください: ")
              << positional.join(QLatin1Char(' ')) << '\n';
        return kError;
    }

    try {
        const Installation installation = Installation::read();
        installation.requireFolder();
        if (positional.isEmpty())
            return listBackups(installation);
        return restore(installation, positional.first(),
                       {parser.isSet(dryRun), parser.isSet(yes), parser.isSet(verbose)});
    } catch (const AppError& error) {
        // The bar is cleared so that the message starts on a clean line, and `out` is flushed so
        // that on a shared terminal the error comes after the text written before it.
        endProgress();
        m_out.flush();
        m_err << error.shown() << '\n';
        return kError;
    }
}

int RestoreCommand::listBackups(const Installation& installation)
{
    const QString& installDir = installation.installDir;
    const QList<BackupFolders::Folder> folders = BackupFolders::list(installDir);
    m_out << QStringLiteral("バックアップ: ") << BackupFolders::root(installDir) << '\n';
    // Having no backups is a normal result, and returning here avoids opening the goods master for
    // nothing.
    if (folders.isEmpty()) {
        m_out << QStringLiteral("  バックアップはありません。") << '\n';
        return kAllDone;
    }
    const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
    goods->open();
    // One reader and one open goods master serve the whole list.
    BackupRuns runs(installation, *goods);
    // The phase name is the same for each backup, so progress() alone would not notice a new one.
    // Ending the bar at done 0 clears the phase, which restarts the clock and the delay before
    // drawing.
    runs.showProgress = [this](qint64 done, qint64 total) {
        if (done == 0)
            endProgress(); // each backup's bar of its own
        progress(QStringLiteral("読込"), done, total);
    };
    m_out << "  " << padRight(QStringLiteral("フォルダ"), 16)
          << padRight(QStringLiteral("日時"), 21) << QStringLiteral("いま戻せる商品") << '\n';
    for (const BackupFolders::Folder& folder : folders) {
        const BackupRun run = runs.read(folder);
        // Clears the bar on `err` before this backup's row goes to `out`, or the two would mix on
        // a terminal.
        endProgress();
        QString count;
        switch (run.status) {
        case BackupRun::Status::Usable:
            count = number(run.restorable);
            break;
        case BackupRun::Status::Refused:
            // A refusal takes the place of the count in its row, and the listing goes on with the
            // next folder.
            count = QStringLiteral("戻せません: ") + run.reason;
            break;
        case BackupRun::Status::Unreadable:
            // One unreadable folder does not hide the others.
            count = QStringLiteral("読めません: ") + run.reason;
            break;
        }
        m_out << "  " << padRight(folder.stamp, 16) << padRight(run.time(), 21) << count << '\n';
    }
    return kAllDone;
}

// The order is fixed: choose() sets the folder and backup that begin() uses, begin() builds what
// plan() needs, and putBack() works from that plan. A dry run takes the same path but stops after
// the plan, so its lists show what would be restored.
int RestoreCommand::restore(const Installation& installation, const QString& argument,
                            const Choice& choice)
{
    RestoreRun run(installation);
    run.choose(argument);
    // Checked after choose(), so a wrong stamp is reported first, and before begin(), so that
    // nothing has been locked or logged when this throws.
    if (!choice.dryRun && !choice.yes && !interactive)
        throw AppError(QStringLiteral("確認できません: 端末から実行するか、--yes を付けてください"
                                      "（何も変更していません）"));
    // A dry run changes nothing, the log included, so it takes no lock on the log.
    const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
    run.begin(*goods, !choice.dryRun);
    // The backup phase draws no bar and just removes the one for reading. Reading and restoring
    // have different names, so progress() starts afresh for the second.
    run.showProgress = [this](RestoreRun::Phase phase, qint64 done, qint64 total) {
        if (phase == RestoreRun::Phase::BackingUp)
            endProgress();
        else
            progress(phase == RestoreRun::Phase::Reading ? QStringLiteral("読込")
                                                         : QStringLiteral("復元"),
                     done, total);
    };
    m_out << QStringLiteral("バックアップ: ") << run.folder().path << " ("
          << QFileInfo(run.backupFile()).fileName() << ")\n";
    if (choice.dryRun)
        m_out << QStringLiteral("--dry-run: 何も変更しません。") << '\n';
    // Shows which backup was chosen before the plan is read, which can take a while.
    m_out.flush();

    RestoreResult result = run.plan();
    endProgress();
    // A current record gets no notice, as its folder and installation were both checked; the two
    // older sources tell the user what the restore relied on.
    if (result.source == RecordedRun::Source::OldJournal)
        m_out << QStringLiteral("以前の版の入れ替えの記録でインストールの識別子がないため、"
                                "記録がこのインストールのものかどうかは確かめていません"
                                "（フォルダの場所は確かめました）。")
              << '\n';
    else if (result.source == RecordedRun::Source::LogLines)
        m_out << QStringLiteral("入れ替えの記録のない以前の版のバックアップのため、ログに残るその"
                                "入れ替えの行と照合しました。")
              << '\n';
    if (!choice.dryRun) {
        // With nothing to restore there is no question, but putBack() is still called: it then
        // makes no backup and hands the empty plan on with the log.
        if (!result.restored.empty() && !choice.yes) {
            printSummary(m_out, result, true);
            if (!confirmed(qint64(result.restored.size()))) {
                m_out << QStringLiteral("中止しました（何も変更していません）。") << '\n';
                // Saying no leaves the goods master as it was and ends with code 1, so a script
                // can tell it from a finished restore.
                return kLeftAlone;
            }
        }
        try {
            // The plan is replaced by what putBack() reports, so the lists and counts below
            // describe the restore itself and not the intention.
            result = run.putBack(result);
        } catch (const AppError&) {
            // The log's state belongs to `run`, which is gone once the exception leaves this
            // method, so lost entries must be told here. The bare throw keeps the exception's own
            // type for run().
            tellLogFailure(run.logFailure());
            throw;
        }
    }
    endProgress();
    printRestored(m_out, result.restored, choice.dryRun);
    printWithNow(m_out, QStringLiteral("バックアップの後に変更があり、戻さない商品:"),
                 result.changed);
    printMissing(m_out, result.missing);
    // Goods that were not known targets of the run are listed on request only; otherwise a hint
    // says that there are some. The summary counts them either way.
    if (choice.verbose) {
        printWithNow(m_out, QStringLiteral("入れ替えの記録がなく、戻さない商品:"),
                     result.notLogged);
        printWithNow(m_out, QStringLiteral("入れ替えの対象でなかったため、戻さない商品:"),
                     result.others);
    } else if (!result.notLogged.empty() || !result.others.empty()) {
        m_out << QStringLiteral("（入れ替えの記録がない商品と対象でなかった商品は --verbose で"
                                "一覧します）")
              << '\n';
    }
    printSummary(m_out, result, choice.dryRun);
    m_out.flush();
    // The log never stops the restore, but a restore it did not record is no clean one.
    const std::optional<LogOutPut::Failure> logFailure = run.logFailure();
    tellLogFailure(logFailure);
    // Code 0 needs both conditions: a restore that put back all its goods but lost one log entry
    // ends with 1. A dry run opens no log, so there the result alone decides.
    return result.allDone() && !logFailure ? kAllDone : kLeftAlone;
}

// Writes out the pending summary first, so that it is on screen before the question about it.
bool RestoreCommand::confirmed(qint64 goods)
{
    // On standard error, with the progress bar: the question is seen also when the summary
    // goes to a file.
    m_out.flush();
    m_err << QStringLiteral("%1件の商品をバックアップの価格に戻します。戻す前にいまの商品ファイルを"
                            "バックアップします。よろしいですか？ [y/N] ")
                 .arg(goods);
    m_err.flush();
    // Anything but the accepted words counts as no. At the end of the input readLine() gives an
    // empty string, so a closed input declines. Trimming and lower case let " YES " pass.
    const QString answer = m_in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes") ||
           answer == QStringLiteral("はい");
}

// Ends the bar first so that the message gets a line of its own; without a failure it leaves the
// bar alone.
void RestoreCommand::tellLogFailure(const std::optional<LogOutPut::Failure>& failure)
{
    if (!failure)
        return;
    endProgress();
    m_err << QStringLiteral("ログに記録できませんでした（%1件）: ").arg(failure->lostEntries)
          << failure->text() << '\n';
    m_err.flush();
}

// Called far more often than it draws: it returns early when bars are off, the phase is still
// young, the total is unknown or the percentage has not moved.
void RestoreCommand::progress(const QString& phase, qint64 done, qint64 total)
{
    if (!progressBar)
        return;
    // A new phase gets its own clock and delay. The shown value of -1 matches no percentage, so
    // even 0% can be drawn.
    if (phase != m_progressPhase) {
        endProgress();
        m_progressPhase = phase;
        m_progressClock.start();
        m_progressShown = -1;
    }
    // Also keeps a total of zero out of the division below.
    if (total <= 0 || m_progressClock.elapsed() < progressAfterMs)
        return;
    // Capped at 100 in case `done` runs past the total, which would make the count of '-'
    // negative. For 450 of 1200 this gives 37, and 37 * 30 / 100 fills 11 cells and leaves 19.
    const int percent = static_cast<int>(qMin<qint64>(100, done * 100 / total));
    if (percent == m_progressShown)
        return;
    m_progressShown = percent;
    const int filled = percent * kBarWidth / 100;
    // The carriage return without a newline makes each drawing overwrite the one before.
    m_err << '\r' << phase << " [" << QString(filled, QLatin1Char('#'))
          << QString(kBarWidth - filled, QLatin1Char('-')) << "] " << padLeft(number(percent), 3)
          << "% " << done << '/' << total;
    m_err.flush();
    m_progressDrawn = true;
}

void RestoreCommand::endProgress()
{
    // Forgotten even when no bar was drawn, so that the next call to progress() starts a new
    // phase. The escape sequence below goes out only after a drawing, which makes repeated calls
    // harmless and keeps it out of output without a bar.
    m_progressPhase.clear();
    if (!m_progressDrawn)
        return;
    m_err << "\r\x1b[K"; // clears the bar's line
    m_err.flush();
    m_progressDrawn = false;
}
