// The state of one run of the job.
#include "job/RunState.h"

#include "goods/GoodsAlias.h"
#include "job/WatchedGoodsMaster.h"
#include "log/LogOutPut.h"

RunState::RunState() = default;

RunState::~RunState()
{
    m_tblGmst.reset();
    log.reset();
}

GoodsMaster& RunState::tblGmst()
{
    // The engines' connections belong to no thread: made here, used on the worker thread.
    if (!m_tblGmst)
        m_tblGmst =
            std::make_unique<WatchedGoodsMaster>(goodsMasterFor(installation), m_goodsWatch);
    return *m_tblGmst;
}
