// The state of one run of the job: the installation's values read at start-up, the log, the
// tax-rate schedule, the goods master, and what the search settles for the replacement.
#pragma once

#include "job/CorrectionSearch.h"

#include <QString>

#include <memory>

class GoodsMaster;
class LogOutPut;
class TaxRate;

class RunState
{
public:
    RunState();
    // Frees the goods master, then the schedule, then the log.
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    // Set by the start-up sequence.
    QString installDir;
    QString dataDir;
    QString taxRateText;
    std::unique_ptr<LogOutPut> log;
    std::unique_ptr<TaxRate> taxRate;

    // Settled by the correction search, read by the price replacement: newPriceField,
    // oldPriceField, searchRow, targetCount.
    SearchState search;

    // The goods table on the alias "VORDA" (it also answers the count query), made on first use
    // from `dataDir` and kept for the run; not opened here. Raises AppError when the alias cannot
    // be resolved.
    GoodsMaster& tblGmst();

private:
    std::unique_ptr<GoodsMaster> m_tblGmst;
};
