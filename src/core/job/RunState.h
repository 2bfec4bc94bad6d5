// The state of one run of the job: the installation read at start-up, the log, the goods
// master, and what the search settles for the replacement.
#pragma once

#include "job/CallWatch.h"
#include "job/CorrectionSearch.h"
#include "job/WorkerThread.h"
#include "platform/ThreadOwner.h"
#include "settings/Installation.h"

#include <QString>

#include <memory>

class GoodsMaster;
class LogOutPut;

// Two threads reach the run's state: the window's thread, and the run's worker thread while a
// piece of work runs there (the search's walk, the replacement job). What the work touches, the
// search's state and the goods master, has one owner, `workOwner()`: the thread that made the
// state, handed to the worker by `worker().run` for each piece of work and back when it ends.
// The installation and the log are set by the start-up sequence, on the owning thread while no
// work runs, and only read afterwards; the log takes entries from any thread under its own lock.
class RunState
{
public:
    RunState();
    // Closes and frees the goods master, then the log.
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    // Read once by the start-up sequence, before any work; any thread reads it afterwards.
    const Installation& installation() const { return m_installation; }
    void setInstallation(Installation installation);
    const QString& installDir() const { return m_installation.installDir; }
    const QString& dataDir() const { return m_installation.dataDir; }
    const QString& taxRateText() const { return m_installation.taxRateText; }
    const TaxRate& taxRate() const { return m_installation.taxRate; }

    // Opened by the start-up sequence, before any work; null until then.
    LogOutPut* log() const { return m_log.get(); }
    void setLog(std::unique_ptr<LogOutPut> log);

    // Settled by the correction search, read by the price replacement: newPriceField,
    // oldPriceField, searchRow, targetCount and the typed rows of every goods visited. Only the
    // owning thread touches it: the window reads the results only while no work runs.
    SearchState& search();
    const SearchState& search() const;

    // The goods table on the alias "VORDA" (it also answers the count query), made on first use
    // and kept for the run; not opened here. Every call it makes is timed by `goodsWatch()`.
    // Raises AppError when the alias cannot be resolved. Only the owning thread uses it.
    GoodsMaster& tblGmst();
    const CallWatch& goodsWatch() const { return m_goodsWatch; }
    CallWatch& goodsWatch() { return m_goodsWatch; }
    // The bound on each goods master call: the alias entry's "TIMEOUT", or 30 s.
    static qint64 boundMsFor(const AliasEntry& alias);
    // Where the goods master's calls run while a window is shown; it carries `workOwner()`.
    WorkerThread& worker() { return m_worker; }
    // Which thread may touch the search's state and the goods master now.
    const ThreadOwner& workOwner() const { return m_workOwner; }

private:
    Installation m_installation;
    std::unique_ptr<LogOutPut> m_log;
    ThreadOwner m_workOwner;
    SearchState m_search;
    CallWatch m_goodsWatch;
    WorkerThread m_worker;
    std::unique_ptr<GoodsMaster> m_tblGmst;
};
