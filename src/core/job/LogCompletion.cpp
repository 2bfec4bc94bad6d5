// The lines a killed exchange or restore run left in its record, written at the next start.
#include "LogCompletion.h"

#include "goods/GoodsMaster.h"
#include "job/GoodsBackup.h"
#include "job/RunRecord.h"
#include "job/StoreGroup.h"
#include "log/LogOutPut.h"
#include "log/LogRing.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"
#include "settings/Installation.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace {

bool isStamp(const QString& name)
{
    return name.size() == 14 &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The stamped backup folders holding an unfinished journal, oldest first.
QStringList foldersWithJournal(const QString& root)
{
    QStringList folders;
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    names.sort();
    for (const QString& name : names) {
        const QString folder = root + QLatin1Char('/') + name;
        if (isStamp(name) && QFileInfo::exists(folder + QLatin1Char('/') + RunRecord::kFileName))
            folders.append(folder);
    }
    return folders;
}

} // namespace

namespace LogCompletion {

std::optional<QSet<QByteArray>> linesOfRun(const QList<QByteArray>& ring, const QString& folder)
{
    return LogRing::messagesAfterLast(
        ring, LogOutPut::storedMessage(Cp932::encode(GoodsBackup::startLine(folder))));
}

int run(const Installation& installation, LogOutPut& log,
        const std::function<GoodsMaster&()>& goods)
{
    const QStringList folders = foldersWithJournal(installation.backupRoot());
    if (folders.isEmpty())
        return 0;
    // A run holding the lock is alive: its journal is its own.
    const Result<std::unique_ptr<RunLock>> lock = RunLock::tryAcquire(installation.logPath());
    if (!lock)
        return 0;
    return runHoldingLock(installation, log, goods);
}

int runHoldingLock(const Installation& installation, LogOutPut& log,
                   const std::function<GoodsMaster&()>& goods)
{
    const QStringList folders = foldersWithJournal(installation.backupRoot());
    const QList<QByteArray> ring =
        LogRing::messages(installation.logPath()).value_or(QList<QByteArray>());

    GoodsMaster* master = nullptr;
    bool opened = false;
    int written = 0;
    try {
        for (const QString& folder : folders) {
            // The records of the groups whose lines may be missing, in the record's order, and
            // whether each group's commit is known.
            std::vector<std::pair<RunRecord::Record, bool>> pending;
            const Result<std::optional<RunRecord::Header>> header = RunRecord::read(
                folder, RunRecord::Which::Unfinished,
                [&pending](const RunRecord::Group& group, RunRecord::Record& record) {
                    if (!group.logged)
                        pending.emplace_back(std::move(record), group.committed);
                });
            if (!header) {
                log.Write(QStringLiteral("入れ替えの記録を読めません: ") + header.error().text(),
                          2);
                continue;
            }
            if (!*header)
                continue;
            // Where the run's start has gone round, any line of the ring may be its.
            const QSet<QByteArray> logged =
                pending.empty()
                    ? QSet<QByteArray>()
                    : linesOfRun(ring, folder).value_or(QSet<QByteArray>(ring.begin(), ring.end()));
            // A group without its commit mark is settled against the goods master: its goods
            // hold the record's prices when it committed (or nobody changed them since). Their
            // prices are looked up together.
            std::vector<GoodsKey> unsettled;
            for (const auto& [record, committed] : pending) {
                if (!committed)
                    unsettled.push_back(record.key);
            }
            std::vector<std::optional<GoodsPrices>> held;
            if (!unsettled.empty()) {
                if (!master) {
                    master = &goods();
                    if (!master->isOpen()) {
                        master->open();
                        opened = true;
                    }
                }
                held = master->findGroup(unsettled);
                if (held.size() != unsettled.size())
                    throw AppError(QStringLiteral("商品マスタの検索結果の件数が合いません"));
            }
            std::vector<LogOutPut::Entry> lines;
            size_t nextHeld = 0;
            for (const auto& [record, committed] : pending) {
                if (!committed) {
                    const std::optional<GoodsPrices>& now = held[nextHeld++];
                    if (!now || now->price10 != record.price10 || now->price9 != record.price9)
                        continue; // never committed, or changed since: no line
                }
                if (logged.contains(LogOutPut::storedMessage(record.line)))
                    continue; // the killed write got this far
                lines.push_back({record.line, 0});
            }
            if (!StoreGroup::writeLines(log, lines))
                continue; // the log lost them: the record stays for the next start
            written += int(lines.size());
            RunRecord::complete(folder);
        }
    } catch (const AppError& error) {
        log.Write(QStringLiteral("ログを補完できません: ") + error.message(), 2);
    }
    if (master && opened)
        master->close();
    return written;
}

} // namespace LogCompletion
