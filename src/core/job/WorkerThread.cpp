// The run's one worker thread.
#include "WorkerThread.h"

#include "platform/ThreadOwner.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>

WorkerThread::WorkerThread()
    : m_worker(std::make_unique<QObject>()), m_home(std::make_unique<QObject>())
{
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

WorkerThread::~WorkerThread()
{
    m_thread.quit();
    m_thread.wait();
    // The worker object is destroyed here, on no running thread: it holds no state of its own.
}

void WorkerThread::carry(ThreadOwner& state)
{
    m_carried.push_back(&state);
}

void WorkerThread::run(const std::function<void()>& work)
{
    if (QThread::currentThread() == &m_thread) {
        work(); // the worker already owns what the work touches
        return;
    }
    // The caller's thread gives up the carried state here, and may not touch it again until the
    // worker has handed it back, which happens before the loop below can end.
    QThread* const caller = QThread::currentThread();
    for (ThreadOwner* state : m_carried)
        state->handTo(&m_thread);
    std::exception_ptr failure;
    QEventLoop loop;
    QObject* home = m_home.get();
    const std::vector<ThreadOwner*>& carried = m_carried;
    QMetaObject::invokeMethod(
        m_worker.get(),
        [&work, &failure, &loop, home, caller, &carried] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            for (ThreadOwner* state : carried)
                state->handTo(caller);
            // Queued behind every progress the work posted home, so those come first.
            QMetaObject::invokeMethod(
                home, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

void WorkerThread::postHome(std::function<void()> call) const
{
    QMetaObject::invokeMethod(m_home.get(), std::move(call), Qt::QueuedConnection);
}

void WorkerThread::callHome(const std::function<void()>& call) const
{
    if (QThread::currentThread() == m_home->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(m_home.get(), call, Qt::BlockingQueuedConnection);
}
