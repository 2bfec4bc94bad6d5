// One run of the price replacement.
#include "ReplacementJob.h"

#include "job/CorrectionSearch.h"
#include "job/GoodsBackup.h"
#include "job/PriceExchange.h"
#include "job/RunState.h"
#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"

bool BackupGoodsFiles(RunState& run, QString* cause)
{
    return GoodsBackup::run(run.installDir(), run.dataDir(), *run.log, &run.tblGmst(), cause);
}

ReplacementJob::ReplacementJob(RunState& run) : m_run(run) {}

ReplacementJob::~ReplacementJob() = default;

ReplacementJob::Outcome ReplacementJob::run()
{
    // One run at a time per installation, held to the end of this one: another instance of the
    // program (or a restore) running now keeps this one from starting at all.
    QString why;
    m_lock = RunLock::tryAcquire(m_run.installation.logPath(), &why);
    if (!m_lock)
        return {Outcome::Kind::Refused, why};
    try {
        return exchange();
    } catch (const AppError& error) {
        // The log shows where the run stopped: the text of the error box the window shows.
        m_run.log->Write(error.message(), 2);
        return {Outcome::Kind::Stopped, error.message()};
    }
}

ReplacementJob::Outcome ReplacementJob::exchange()
{
    LogOutPut& log = *m_run.log;
    GoodsMaster& goods = m_run.tblGmst();
    // Nothing is backed up or changed when the goods master cannot be written now (read-only,
    // disk full, locked by the POS).
    goods.open();
    goods.checkWritable();
    goods.close(); // the goods master's file is copied while no connection holds it

    if (phaseChanged)
        phaseChanged(Phase::BackingUp);
    QString cause;
    if (!BackupGoodsFiles(m_run, &cause))
        return {Outcome::Kind::BackupFailed, cause};
    log.Write(QStringLiteral("バックアップ終了"), 0);

    goods.open();
    const SearchState& search = m_run.search;
    PriceExchange exchange(search.results, goods, log, search.newPriceField, search.oldPriceField);
    if (phaseChanged)
        phaseChanged(Phase::Exchanging);
    exchange.showProgress = showProgress;
    exchange.exchangeTargets();
    m_exchangedRows = exchange.exchangedRows();

    log.Write(exchange.summaryLine(), 0);
    return {exchange.exchangedEveryTarget() ? Outcome::Kind::Finished : Outcome::Kind::Partial,
            QString(), exchange.targetRowCount(), exchange.exchangedCount()};
}

void ReplacementJob::logBackupFailure(const Outcome& outcome)
{
    m_run.log->Write(QStringLiteral("バックアップに失敗"), 2);
    if (!outcome.cause.isEmpty())
        m_run.log->Write(outcome.cause, 2);
}

void ReplacementJob::showExchangedRows()
{
    for (const int row : m_exchangedRows)
        m_run.search.results.setExchanged(row);
}
