// Which thread may touch a piece of state that more than one thread can reach: the thread that
// made it, until its owner hands it to another one. Debug builds stop at a touch from any other
// thread; every build can ask.
#pragma once

#include <QtGlobal>

#include <atomic>

class QThread;

class ThreadOwner
{
public:
    // Owned by the calling thread.
    ThreadOwner();
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // True on the owning thread, false on every other one (in every build).
    bool isOwnedByCurrentThread() const;
    QThread* owner() const { return m_owner.load(); }

    // Gives the state to `thread`; from now on only that thread may touch it. Only the owner
    // hands it over, so a hand-over is always one step of the thread that had it.
    void handTo(QThread* thread);

    // Where the state is touched: in debug builds, stops the program (Q_ASSERT_X, naming `what`)
    // when the calling thread does not own it. Costs nothing in a release build.
    void check(const char* what) const
    {
        Q_ASSERT_X(isOwnedByCurrentThread(), what, "touched from a thread that does not own it");
        Q_UNUSED(what);
    }

private:
    // Atomic so that a thread that does not own the state can still ask who does.
    std::atomic<QThread*> m_owner;
};
