// How long the goods master has kept the run waiting in its current call.
#include "CallWatch.h"

#include "platform/Clock.h"

namespace {

qint64 monotonicMs()
{
    return Clock::monotonicMs();
}

} // namespace

qint64 CallWatch::waitingMs() const
{
    const qint64 started = m_startedMs.load(std::memory_order_relaxed);
    return started < 0 ? -1 : monotonicMs() - started;
}

void CallWatch::begin()
{
    m_startedMs.store(monotonicMs(), std::memory_order_relaxed);
}

void CallWatch::end()
{
    m_startedMs.store(-1, std::memory_order_relaxed);
}
