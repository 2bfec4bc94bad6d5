// The state of one run of the job: the installation read at start-up, the log, the goods
// master, and what the search settles for the replacement.
#pragma once

#include "job/CallWatch.h"
#include "job/CorrectionSearch.h"
#include "job/WorkerThread.h"
#include "settings/Installation.h"

#include <QString>

#include <memory>

class GoodsMaster;
class LogOutPut;

class RunState
{
public:
    RunState();
    // Closes and frees the goods master, then the log.
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    // Read once by the start-up sequence.
    Installation installation;
    const QString& installDir() const { return installation.installDir; }
    const QString& dataDir() const { return installation.dataDir; }
    const QString& taxRateText() const { return installation.taxRateText; }
    const TaxRate& taxRate() const { return installation.taxRate; }
    std::unique_ptr<LogOutPut> log;

    // Settled by the correction search, read by the price replacement: newPriceField,
    // oldPriceField, searchRow, targetCount and the typed rows of every goods visited.
    SearchState search;

    // The goods table on the alias "VORDA" (it also answers the count query), made on first use
    // and kept for the run; not opened here. Every call it makes is timed by `goodsWatch()`.
    // Raises AppError when the alias cannot be resolved.
    GoodsMaster& tblGmst();
    const CallWatch& goodsWatch() const { return m_goodsWatch; }
    // Where the goods master's calls run while a window is shown.
    WorkerThread& worker() { return m_worker; }

private:
    CallWatch m_goodsWatch;
    WorkerThread m_worker;
    std::unique_ptr<GoodsMaster> m_tblGmst;
};
