// How long the goods master has kept the run waiting in its current call, readable from any
// thread: the window tells the user when a lock, a server or a standby holds the run up.
#pragma once

#include <QtGlobal>

#include <atomic>

class CallWatch
{
public:
    // Milliseconds since the call under way started; -1 between calls.
    qint64 waitingMs() const;

    void begin();
    void end();

    // Brackets one call.
    class Call
    {
    public:
        explicit Call(CallWatch& watch) : m_watch(watch) { m_watch.begin(); }
        ~Call() { m_watch.end(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        CallWatch& m_watch;
    };

private:
    std::atomic<qint64> m_startedMs{-1}; // monotonic clock
};
