// The bound on each call of the goods master and how long the current one has lasted.
#include "CallWatch.h"

#include "platform/Clock.h"
#include "platform/Result.h"

#include <algorithm>

void CallWatch::setBoundMs(qint64 boundMs)
{
    const std::lock_guard lock(m_mutex);
    m_boundMs = boundMs;
}

qint64 CallWatch::boundMs() const
{
    const std::lock_guard lock(m_mutex);
    return m_boundMs;
}

void CallWatch::setCanceller(Canceller canceller)
{
    const std::lock_guard lock(m_mutex);
    m_canceller = std::move(canceller);
}

qint64 CallWatch::waitingMs() const
{
    const std::lock_guard lock(m_mutex);
    return m_startedMs < 0 ? -1 : Clock::elapsedMs() - m_startedMs;
}

CallWatch::State CallWatch::poll()
{
    const std::lock_guard lock(m_mutex);
    if (m_startedMs < 0)
        return State::Idle;
    const qint64 lasted = Clock::elapsedMs() - m_startedMs;
    if (lasted < kWaitingAfterMs)
        return State::Running;
    if (lasted < m_cancelAfterMs)
        return lasted < m_boundMs ? State::Waiting : State::Overdue;
    const int due = lasted >= m_cancelAfterMs + kGraceMs ? 2 : 1;
    while (m_attempts < due) {
        ++m_attempts;
        m_cancelled = true;
        // Under the lock, so the call cannot end (and its engine go) meanwhile.
        if (m_canceller)
            m_canceller(m_attempts);
    }
    return lasted >= m_stuckAfterMs ? State::Stuck : State::Overdue;
}

void CallWatch::waitLonger()
{
    const std::lock_guard lock(m_mutex);
    if (m_startedMs < 0)
        return;
    const qint64 lasted = Clock::elapsedMs() - m_startedMs;
    m_stuckAfterMs = lasted + m_boundMs;
    // A new round of cancels before the next Stuck: the first ones may have come while the
    // call could not take them (a connect), and the call may since have reached a statement
    // that a cancel ends.
    m_cancelAfterMs = std::max(lasted, m_stuckAfterMs - 2 * kGraceMs);
    m_attempts = 0;
}

bool CallWatch::cancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

QString CallWatch::overdueSentence() const
{
    const qint64 bound = boundMs();
    // Whole seconds; a tenth only for a bound that has one.
    const QString amount = bound % 1000 == 0 ? QString::number(bound / 1000)
                                             : QString::number(double(bound) / 1000.0, 'f', 1);
    return QStringLiteral("商品マスタが %1 秒以上応答しないため中止しました").arg(amount);
}

Error CallWatch::overdue(const Error& engineError) const
{
    QString cause = overdueSentence();
    if (!engineError.text().isEmpty())
        cause += QStringLiteral("（") + engineError.text() + QStringLiteral("）");
    return Error{Error::Kind::Unreachable, cause, engineError.detail};
}

void CallWatch::begin()
{
    const std::lock_guard lock(m_mutex);
    m_startedMs = Clock::elapsedMs();
    m_attempts = 0;
    m_cancelled = false;
    m_stuckAfterMs = m_boundMs + 2 * kGraceMs;
    m_cancelAfterMs = m_boundMs;
}

void CallWatch::end()
{
    const std::lock_guard lock(m_mutex);
    m_startedMs = -1;
}
