// The bound on each call of the goods master, and how long the current one has kept the run
// waiting, readable from any thread: the window tells the user when a lock, a server or a
// standby holds the run up, and a call past its bound is cut short so that the run ends with
// its cause instead of waiting for ever.
//
// The call runs on one thread between begin() and end() (a Call brackets it); another thread
// (the window's) calls poll() now and then and acts on its answer: Waiting shows the waiting
// text, Overdue has already asked the engine to give the call up (through the canceller), Stuck
// means the call went on even after that and only ending the program frees the user.
// Time is read through Clock::elapsedMs(), so tests move it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

struct Error;

class CallWatch
{
public:
    // A call that has lasted this long is worth telling the user about.
    static constexpr qint64 kWaitingAfterMs = 2000;
    // How long a call may last when the goods master's alias entry says nothing.
    static constexpr qint64 kDefaultBoundMs = 30000;
    // After the bound the engine is asked to give the call up; still running this long after,
    // it is asked more firmly (a server's connection is broken), and this long after that the
    // call is taken as stuck where nothing can reach it (a read blocked in the kernel).
    static constexpr qint64 kGraceMs = 5000;

    enum class State {
        Idle,    // no call under way
        Running, // a call under way, not yet worth telling
        Waiting, // a call has lasted over kWaitingAfterMs
        Overdue, // past the bound: the call has been asked to give up
        Stuck    // it has not, even when asked firmly: time to ask the user
    };

    // How the engine is asked to give up the call under way: attempt 1 by the engine's own
    // cancel, attempt 2 as firmly as it can. Called on the watching thread, never after the
    // call has ended, never at once with setCanceller.
    using Canceller = std::function<void(int attempt)>;

    explicit CallWatch(qint64 boundMs = kDefaultBoundMs) : m_boundMs(boundMs) {}

    void setBoundMs(qint64 boundMs);
    qint64 boundMs() const;
    void setCanceller(Canceller canceller);

    // Milliseconds since the call under way started; -1 between calls.
    qint64 waitingMs() const;
    // For the watching thread: where the call under way stands; past the bound, cancels it.
    State poll();
    // For the watching thread, after the user chose to wait on for a Stuck call: the next Stuck
    // comes one bound later.
    void waitLonger();

    // For the calling thread, inside the call: whether the watch asked it to give up.
    bool cancelled() const;
    // The error a cancelled call ends with: the bound said in Japanese, the engine's own text
    // after it.
    Error overdue(const Error& engineError) const;
    // The user's sentence for a call past its bound, e.g. "商品マスタが 30 秒以上応答しません".
    QString overdueSentence() const;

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
    mutable std::mutex m_mutex; // guards all below; held while the canceller runs
    qint64 m_boundMs;
    Canceller m_canceller;
    qint64 m_startedMs = -1;
    int m_attempts = 0;         // cancel requests made for the call under way
    qint64 m_stuckAfterMs = 0;  // when (since the call started) the next Stuck is said
    qint64 m_cancelAfterMs = 0; // when (since the call started) the first cancel of a round
    bool m_cancelled = false;   // the last call was asked to give up
};
