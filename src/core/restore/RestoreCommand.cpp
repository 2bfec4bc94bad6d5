// The command-line restore for the shop's support staff: lists the backups of the installation,
// or puts back the prices one exchange run changed, from its backup.
#include "RestoreCommand.h"

#include "BackupFolders.h"
#include "BackupGoods.h"
#include "GoodsRestore.h"

#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/TerminalText.h"
#include "settings/Installation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

namespace {

// The bar shows only when a phase runs longer than this.
constexpr qint64 kProgressAfterMs = 300;
constexpr int kBarWidth = 30;

using TerminalText::padLeft;
using TerminalText::padRight;

QString number(qint64 value)
{
    return QString::number(value);
}

QString stampTime(const QString& stamp)
{
    const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyyMMddhhmmss"));
    return when.isValid() ? when.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                          : QStringLiteral("-------------------");
}

const int kCodeWidth = 16;
const int kPriceWidth = 10;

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

void printChanged(QTextStream& out, const std::vector<RestoreItem>& items)
{
    if (items.empty())
        return;
    out << QStringLiteral("バックアップの後に変更があり、戻さない商品:") << '\n';
    out << "  " << padRight(QString(), kCodeWidth)
        << padRight(QStringLiteral("  バックアップ"), 2 * kPriceWidth) << QStringLiteral("  現在")
        << '\n';
    out << "  " << padRight(GoodsMaster::kCodeField, kCodeWidth) << pricesHeader() << pricesHeader()
        << '\n';
    for (const RestoreItem& item : items) {
        out << "  " << padRight(item.code, kCodeWidth) << pricesColumns(item.backup)
            << pricesColumns(item.now.value_or(item.backup)) << '\n';
    }
}

void printMissing(QTextStream& out, const std::vector<RestoreItem>& items)
{
    if (items.empty())
        return;
    out << QStringLiteral("商品マスタにもうない商品:") << '\n';
    out << "  " << padRight(GoodsMaster::kCodeField, kCodeWidth) << pricesHeader() << '\n';
    for (const RestoreItem& item : items)
        out << "  " << padRight(item.code, kCodeWidth) << pricesColumns(item.backup) << '\n';
}

void printSummary(QTextStream& out, const RestoreResult& result, bool dryRun)
{
    const int width = 30;
    out << QStringLiteral("集計:") << '\n';
    out << "  "
        << padRight(dryRun ? QStringLiteral("戻す商品") : QStringLiteral("戻した商品"), width)
        << padLeft(number(qint64(result.restored.size())), 8) << '\n';
    out << "  " << padRight(QStringLiteral("バックアップのままの商品"), width)
        << padLeft(number(result.unchanged), 8) << '\n';
    out << "  " << padRight(QStringLiteral("変更があり戻さない商品"), width)
        << padLeft(number(qint64(result.changed.size())), 8) << '\n';
    out << "  " << padRight(QStringLiteral("商品マスタにもうない商品"), width)
        << padLeft(number(qint64(result.missing.size())), 8) << '\n';
}

} // namespace

RestoreCommand::RestoreCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

int RestoreCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "入れ替えの前に取ったバックアップ（インストールフォルダの "
        "PendrikBAK/yyyymmddhhnnss）から、その入れ替えで入れ替えた価格だけを"
        "商品マスタに戻します。\n"
        "引数なし: バックアップを新しい順に、いま戻せる商品の数とともに一覧します。\n"
        "終了コード: 0 戻せる商品をすべて戻した、1 戻さない商品があった"
        "（またはログに記録できなかった）、2 エラー。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("この説明を表示します。"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("何をするかを表示するだけで、商品マスタも"
                                                   "ログも変更しません。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("版を表示します。"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(dryRun);
    parser.addPositionalArgument(
        QStringLiteral("STAMP"),
        QStringLiteral("戻すバックアップ: フォルダ名（例 20261217023001）またはそのパス。"),
        QStringLiteral("[STAMP]"));

    if (!parser.parse(arguments)) {
        m_err << parser.errorText() << '\n'
              << QStringLiteral("使い方は --help で表示します。") << '\n';
        return kError;
    }
    if (parser.isSet(help)) {
        m_out << parser.helpText();
        return kAllDone;
    }
    if (parser.isSet(version)) {
        m_out << QCoreApplication::applicationName() << ' '
              << QCoreApplication::applicationVersion() << '\n';
        return kAllDone;
    }
    const QStringList positional = parser.positionalArguments();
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
        return restore(installation, positional.first(), parser.isSet(dryRun));
    } catch (const AppError& error) {
        endProgress();
        m_out.flush();
        m_err << error.message() << '\n';
        return kError;
    }
}

int RestoreCommand::listBackups(const Installation& installation)
{
    const QString& installDir = installation.installDir;
    const QList<BackupFolders::Folder> folders = BackupFolders::list(installDir);
    m_out << QStringLiteral("バックアップ: ") << BackupFolders::root(installDir) << '\n';
    if (folders.isEmpty()) {
        m_out << QStringLiteral("  バックアップはありません。") << '\n';
        return kAllDone;
    }
    const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
    goods->open();
    const bool server = installation.goodsAliasIsServer();
    m_out << "  " << padRight(QStringLiteral("フォルダ"), 16)
          << padRight(QStringLiteral("日時"), 21) << QStringLiteral("いま戻せる商品") << '\n';
    for (const BackupFolders::Folder& folder : folders) {
        QString count;
        try {
            BackupGoods backup(BackupFolders::goodsMasterFile(folder.path, server));
            GoodsRestore restore(*goods, backup);
            restore.showProgress = [this](GoodsRestore::Phase, qint64 done, qint64 total) {
                progress(QStringLiteral("読込"), done, total);
            };
            count = number(qint64(restore.plan().restored.size()));
            endProgress();
        } catch (const AppError& error) {
            endProgress();
            // One unreadable folder does not hide the others.
            count = QStringLiteral("読めません: ") + error.message();
        }
        m_out << "  " << padRight(folder.stamp, 16) << padRight(stampTime(folder.stamp), 21)
              << count << '\n';
    }
    return kAllDone;
}

int RestoreCommand::restore(const Installation& installation, const QString& argument, bool dryRun)
{
    const BackupFolders::Folder folder = BackupFolders::resolve(installation.installDir, argument);
    const QString backupFile =
        BackupFolders::goodsMasterFile(folder.path, installation.goodsAliasIsServer());
    BackupGoods backup(backupFile);

    const QString logPath = installation.logPath();
    // One replacement or restore at a time on an installation. A dry run changes nothing, the
    // log included, so it takes no lock on the log.
    std::unique_ptr<RunLock> lock;
    if (!dryRun) {
        QString why;
        lock = RunLock::tryAcquire(logPath, &why);
        if (!lock)
            throw AppError(QStringLiteral("復元できません: ") + why);
    }

    const std::unique_ptr<GoodsMaster> goods = goodsMasterFor(installation);
    goods->open();
    if (!dryRun)
        goods->checkWritable();

    GoodsRestore restore(*goods, backup);
    restore.showProgress = [this](GoodsRestore::Phase phase, qint64 done, qint64 total) {
        progress(phase == GoodsRestore::Phase::Reading ? QStringLiteral("読込")
                                                       : QStringLiteral("復元"),
                 done, total);
    };
    m_out << QStringLiteral("バックアップ: ") << folder.path << " ("
          << QFileInfo(backupFile).fileName() << ")\n";
    if (dryRun)
        m_out << QStringLiteral("--dry-run: 何も変更しません。") << '\n';
    m_out.flush();

    RestoreResult result = restore.plan();
    std::optional<LogOutPut::Failure> logFailure;
    if (!dryRun) {
        LogOutPut log(logPath);
        const LogOutPut::Mark start = log.mark();
        try {
            result = restore.apply(result, log, folder.path);
        } catch (const AppError&) {
            tellLogFailure(log.failureSince(start));
            throw;
        }
        logFailure = log.failureSince(start);
    }
    endProgress();

    printRestored(m_out, result.restored, dryRun);
    printChanged(m_out, result.changed);
    printMissing(m_out, result.missing);
    printSummary(m_out, result, dryRun);
    m_out.flush();
    // The log never stops the restore, but a restore it did not record is no clean one.
    tellLogFailure(logFailure);
    return result.allDone() && !logFailure ? kAllDone : kLeftAlone;
}

void RestoreCommand::tellLogFailure(const std::optional<LogOutPut::Failure>& failure)
{
    if (!failure)
        return;
    endProgress();
    m_err << QStringLiteral("ログに記録できませんでした（%1件）: ").arg(failure->lostEntries)
          << failure->text() << '\n';
    m_err.flush();
}

void RestoreCommand::progress(const QString& phase, qint64 done, qint64 total)
{
    if (!progressBar)
        return;
    if (phase != m_progressPhase) {
        endProgress();
        m_progressPhase = phase;
        m_progressClock.start();
        m_progressShown = -1;
    }
    if (total <= 0 || m_progressClock.elapsed() < kProgressAfterMs)
        return;
    const int percent = static_cast<int>(qMin<qint64>(100, done * 100 / total));
    if (percent == m_progressShown)
        return;
    m_progressShown = percent;
    const int filled = percent * kBarWidth / 100;
    m_err << '\r' << phase << " [" << QString(filled, QLatin1Char('#'))
          << QString(kBarWidth - filled, QLatin1Char('-')) << "] " << padLeft(number(percent), 3)
          << "% " << done << '/' << total;
    m_err.flush();
    m_progressDrawn = true;
}

void RestoreCommand::endProgress()
{
    m_progressPhase.clear();
    if (!m_progressDrawn)
        return;
    m_err << "\r\x1b[K"; // clears the bar's line
    m_err.flush();
    m_progressDrawn = false;
}
