// One run of the price replacement.
#include "ReplacementJob.h"

#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/GoodsBackup.h"
#include "job/PriceExchange.h"
#include "job/RunRecord.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"

Result<QString> BackupGoodsFiles(RunState& run)
{
    return GoodsBackup::run(run.installDir(), run.dataDir(), *run.log(), &run.tblGmst());
}

namespace {

ReplacementJob::Outcome ended(ReplacementJob::Outcome::Kind kind, const QString& cause = {})
{
    ReplacementJob::Outcome outcome;
    outcome.kind = kind;
    outcome.cause = cause;
    return outcome;
}

} // namespace

ReplacementJob::ReplacementJob(RunState& run) : m_run(run) {}

ReplacementJob::~ReplacementJob() = default;

ReplacementJob::Outcome ReplacementJob::run()
{
    // One run at a time per installation, held to the end of this one: another instance of the
    // program (or a restore) running now keeps this one from starting at all.
    Result<std::unique_ptr<RunLock>> lock = RunLock::tryAcquire(m_run.installation().logPath());
    if (!lock) {
        const QString& why = lock.error().text();
        // Logged where it can be: the log itself may be what refused.
        m_run.log()->Write(QStringLiteral("入れ替えを始められません: ") + why, 2);
        return ended(Outcome::Kind::Refused, why);
    }
    m_lock = std::move(*lock);
    const LogOutPut::Mark logMark = m_run.log()->mark();
    Outcome outcome;
    try {
        outcome = exchange();
    } catch (const AppError& error) {
        // The log shows where the run stopped: the text of the error box the window shows.
        m_run.log()->Write(error.message(), 2);
        outcome = ended(Outcome::Kind::Stopped, error.shown());
    }
    if (const std::optional<LogOutPut::Failure> lost = m_run.log()->failureSince(logMark)) {
        outcome.logFailure = lost->text();
        outcome.lostLogEntries = lost->lostEntries;
    }
    return outcome;
}

ReplacementJob::Outcome ReplacementJob::exchange()
{
    LogOutPut& log = *m_run.log();
    GoodsMaster& goods = m_run.tblGmst();
    // Nothing is backed up or changed when the goods master cannot be written now (read-only,
    // disk full, locked by the POS).
    goods.open();
    goods.checkWritable();
    goods.close(); // the goods master's file is copied while no connection holds it

    if (phaseChanged)
        phaseChanged(Phase::BackingUp);
    const Result<QString> folder = BackupGoodsFiles(m_run);
    if (!folder)
        return ended(Outcome::Kind::BackupFailed, folder.error().text());
    log.Write(QStringLiteral("バックアップ終了"), 0);

    // The run's record, begun by the backup: each group's exchanges before its commit, for the
    // restore to know what the run changed and the next start to write what a kill kept from the
    // log.
    RunRecord record(*folder);
    goods.open();
    const SearchState& search = m_run.search();
    PriceExchange exchange(search.results, goods, log, search.newPriceField, search.oldPriceField);
    if (phaseChanged)
        phaseChanged(Phase::Exchanging);
    exchange.showProgress = showProgress;
    exchange.record = &record;
    const LogOutPut::Mark logMark = log.mark();
    exchange.exchangeTargets();

    log.Write(exchange.summaryLine(), 0);
    // Every line is in the log: the record is done. A run the log did not fully record, or one
    // an error stopped, leaves it for the next start.
    if (!log.failureSince(logMark))
        record.complete();
    Outcome outcome =
        ended(exchange.exchangedEveryTarget() ? Outcome::Kind::Finished : Outcome::Kind::Partial);
    outcome.targets = exchange.targetRowCount();
    outcome.exchanged = exchange.exchangedCount();
    m_exchangedRows = exchange.takeExchangedRows(); // a million rows are not copied
    return outcome;
}

void ReplacementJob::logBackupFailure(const Outcome& outcome)
{
    GoodsBackup::logFailure(*m_run.log(), outcome.cause);
}

void ReplacementJob::showExchangedRows()
{
    SearchResults& results = m_run.search().results;
    for (const int row : m_exchangedRows)
        results.setExchanged(row);
}
