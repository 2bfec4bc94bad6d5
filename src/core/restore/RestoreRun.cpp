// One restore of one backup, the way trelvanik-restore does it and the undo window asks for it.
#include "RestoreRun.h"

#include "BackupGoods.h"
#include "RecordedRun.h"

#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/GoodsBackup.h"
#include "job/LogCompletion.h"
#include "job/RunRecord.h"
#include "log/LogRing.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "settings/Installation.h"

#include <QFileInfo>
#include <QThread>

RestoreRun::RestoreRun(const Installation& installation) : m_installation(installation) {}

RestoreRun::~RestoreRun() = default;

void RestoreRun::choose(const QString& argument)
{
    m_folder = BackupFolders::resolve(m_installation.installDir, argument);
    m_backup = std::make_unique<BackupGoods>(
        BackupFolders::goodsMasterFile(m_folder.path, m_installation.goodsAliasIsServer()));
}

QString RestoreRun::backupFile() const
{
    return m_backup ? m_backup->path() : QString();
}

void RestoreRun::report(Phase phase, qint64 done, qint64 total) const
{
    if (showProgress)
        showProgress(phase, done, total);
}

void RestoreRun::begin(GoodsMaster& goods, bool changing)
{
    m_goods = &goods;
    const QString logPath = m_installation.logPath();
    if (changing) {
        // One replacement or restore at a time on an installation.
        Result<std::unique_ptr<RunLock>> held = RunLock::tryAcquire(logPath);
        if (!held) {
            const Error& why = held.error();
            throw AppError(
                Error{why.kind, QStringLiteral("復元できません: ") + why.text(), why.detail});
        }
        m_lock = std::move(*held);
        m_log = std::make_unique<LogOutPut>(logPath);
        // The lines a killed run left out go in first: the run's lines are read from the log.
        LogCompletion::runHoldingLock(m_installation, *m_log,
                                      [&goods]() -> GoodsMaster& { return goods; });
        m_logStart = m_log->mark();
    }
    m_goods->open();
    if (changing)
        m_goods->checkWritable();
    m_run = std::make_unique<RecordedRun>(RecordedRun::of(
        m_installation, m_folder, [&logPath] { return LogRing::messages(logPath); }));
    m_restore = std::make_unique<GoodsRestore>(
        *m_goods, *m_backup, PriceRoles::forUseUnitPrice(m_installation.pricing.GetUseUnitPrice()),
        *m_run);
    m_restore->showProgress = [this](GoodsRestore::Phase phase, qint64 done, qint64 total) {
        report(phase == GoodsRestore::Phase::Reading ? Phase::Reading : Phase::Restoring, done,
               total);
    };
}

RestoreResult RestoreRun::plan()
{
    return m_restore->plan();
}

RestoreResult RestoreRun::putBack(const RestoreResult& plan)
{
    LogOutPut& log = *m_log;
    const QString& folder = m_folder.path;
    if (plan.restored.empty())
        return m_restore->apply(plan, log, folder);
    report(Phase::BackingUp, 0, 1);
    // The goods files as they are now, before any price goes back, copied while no connection
    // holds the goods master: the restore can be undone as well.
    m_goods->close();
    // A backup folder is never reused: a restore that starts within the second of the backup
    // before it waits for the next second.
    for (int wait = 0;
         wait < 20 &&
         QFileInfo::exists(GoodsBackup::folderFor(m_installation.installDir, Clock::now()));
         ++wait)
        QThread::msleep(100);
    const Result<QString> backupFolder =
        GoodsBackup::run(m_installation.installDir, m_installation.dataDir, log, m_goods);
    if (!backupFolder) {
        const Error& cause = backupFolder.error();
        GoodsBackup::logFailure(log, cause.text());
        throw AppError(
            Error{Error::Kind::Refused,
                  QStringLiteral("バックアップに失敗したため、何も戻していません: ") + cause.text(),
                  cause.detail});
    }
    log.Write(QStringLiteral("バックアップ終了"), 0);
    m_goods->open();
    // The restore's own record, begun by its backup: each group's "戻し" goods reach it before
    // the group commits, so that the restore can be undone and a kill between the commit and the
    // log leaves its lines for the next start.
    RunRecord record(*backupFolder);
    const LogOutPut::Mark mark = log.mark();
    RestoreResult result = m_restore->apply(plan, log, folder, &record);
    if (!log.failureSince(mark))
        record.complete();
    return result;
}

std::optional<LogOutPut::Failure> RestoreRun::logFailure() const
{
    if (!m_log || !m_logStart)
        return std::nullopt;
    return m_log->failureSince(*m_logStart);
}
