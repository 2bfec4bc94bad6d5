// The state of one run of the job.
#include "job/RunState.h"

#include "goods/GoodsAlias.h"
#include "job/WatchedGoodsMaster.h"
#include "log/LogOutPut.h"

qint64 RunState::boundMsFor(const AliasEntry& alias)
{
    return alias.timeoutSeconds > 0 ? qint64(alias.timeoutSeconds) * 1000
                                    : qint64(GoodsAlias::kDefaultTimeoutSeconds) * 1000;
}

RunState::RunState()
{
    m_worker.carry(m_workOwner);
}

RunState::~RunState()
{
    // The worker has ended its work by now (work runs only inside worker().run), so the state
    // is back with the thread that made it, which frees it.
    m_workOwner.check("RunState::~RunState");
    m_tblGmst.reset();
    m_log.reset();
}

void RunState::setInstallation(Installation installation)
{
    // The worker reads the installation without asking: it may change only while no work runs.
    m_workOwner.check("RunState::setInstallation");
    m_installation = std::move(installation);
}

void RunState::setLog(std::unique_ptr<LogOutPut> log)
{
    // Likewise the log: replaced only while no work can be writing to it.
    m_workOwner.check("RunState::setLog");
    m_log = std::move(log);
}

SearchState& RunState::search()
{
    m_workOwner.check("RunState::search");
    return m_search;
}

const SearchState& RunState::search() const
{
    m_workOwner.check("RunState::search");
    return m_search;
}

GoodsMaster& RunState::tblGmst()
{
    m_workOwner.check("RunState::tblGmst");
    // The engines' connections belong to no thread: made here, used on the worker thread.
    if (!m_tblGmst) {
        m_goodsWatch.setBoundMs(boundMsFor(m_installation.goodsAlias));
        m_tblGmst =
            std::make_unique<WatchedGoodsMaster>(goodsMasterFor(m_installation), m_goodsWatch);
    }
    return *m_tblGmst;
}
