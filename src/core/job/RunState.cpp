// The state of one run of the job.
#include "job/RunState.h"

#include "goods/GoodsMaster.h"
#include "log/LogOutPut.h"
#include "settings/TaxRate.h"

RunState::RunState() = default;

RunState::~RunState()
{
    m_tblGmst.reset();
    taxRate.reset();
    log.reset();
}

GoodsMaster& RunState::tblGmst()
{
    if (!m_tblGmst)
        m_tblGmst = goodsMasterForAlias(QStringLiteral("VORDA"), dataDir);
    return *m_tblGmst;
}
