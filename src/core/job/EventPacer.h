// Pending window events handled every few milliseconds of a long run, not after every goods.
#pragma once

#include <QElapsedTimer>

#include <functional>

class EventPacer
{
public:
    // Often enough for a window that repaints and takes input without a visible lag; a round
    // of event handling costs microseconds, which after every one of a million goods adds
    // seconds.
    static constexpr qint64 kIntervalMs = 15;

    // `handle` may be empty: then nothing is handled. `intervalMs` 0 handles at every tick.
    explicit EventPacer(std::function<void()> handle, qint64 intervalMs = kIntervalMs)
        : m_handle(std::move(handle)), m_intervalMs(intervalMs)
    {
        m_since.start();
    }

    // Handles the pending events when the interval has passed since they were last handled.
    void tick()
    {
        if (m_intervalMs == 0 || m_since.hasExpired(m_intervalMs))
            now();
    }

    // Handles them now, e.g. after the last goods.
    void now()
    {
        if (m_handle)
            m_handle();
        m_since.restart();
    }

private:
    std::function<void()> m_handle;
    qint64 m_intervalMs;
    QElapsedTimer m_since;
};
