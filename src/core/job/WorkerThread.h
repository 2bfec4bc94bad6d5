// The run's one worker thread: the goods master's calls (the walk, the stores, the commits, the
// backup's copy) run there, one piece of work at a time, while the window's thread stays free
// to repaint and take input.
#pragma once

#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class ThreadOwner;

class WorkerThread
{
public:
    WorkerThread();
    // Waits for the work under way, then ends the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // State that goes with every piece of work: `run` hands it to the worker thread before the
    // work starts and the worker hands it back to the calling thread once the work has ended
    // (thrown or not), so it has one owner at every moment. Kept until this object goes.
    void carry(ThreadOwner& state);

    // Runs `work` on the worker thread and returns once it has finished; meanwhile the calling
    // thread's events are handled (a local event loop), so windows repaint and timers fire. An
    // exception that leaves `work` is thrown again here.
    void run(const std::function<void()>& work);
    // Runs `call` on the thread that made this object, in the order posted: how work on the
    // worker shows its progress.
    void postHome(std::function<void()> call) const;
    // Runs `call` on that thread and waits for it: for a step the window must have shown before
    // the work goes on. Called on that thread itself, runs `call` at once.
    void callHome(const std::function<void()>& call) const;

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_worker; // lives on m_thread
    std::unique_ptr<QObject> m_home;   // lives on the thread that made this object
    std::vector<ThreadOwner*> m_carried;
};
