// The run's one worker thread: the goods master's calls (the walk, the stores, the commits, the
// backup's copy) run there, one piece of work at a time, while the window's thread stays free
// to repaint and take input.
#pragma once

#include <QThread>

#include <exception>
#include <functional>
#include <memory>

class QObject;

class WorkerThread
{
public:
    WorkerThread();
    // Waits for the work under way, then ends the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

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
};
