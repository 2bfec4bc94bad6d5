// The state of one run of the job.
#include "job/RunState.h"

#include "goods/GoodsAlias.h"
#include "job/WatchedGoodsMaster.h"
#include "log/LogOutPut.h"

RunState::RunState() = default;

RunState::~RunState()
{
    if (m_tblGmst)
        m_worker.runWaiting([this] { m_tblGmst.reset(); });
    log.reset();
}

GoodsMaster& RunState::tblGmst()
{
    // Made on the worker thread, where it is used: an engine connection may belong to the
    // thread that made it.
    if (!m_tblGmst)
        m_worker.runWaiting([this] {
            m_tblGmst =
                std::make_unique<WatchedGoodsMaster>(goodsMasterFor(installation), m_goodsWatch);
        });
    return *m_tblGmst;
}
