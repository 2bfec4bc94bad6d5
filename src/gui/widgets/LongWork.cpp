// The job's long work run on the run's worker thread.
#include "LongWork.h"

#include "job/CallWatch.h"
#include "job/WorkerThread.h"

#include <QLabel>

LongWork::LongWork(WorkerThread& worker, CallWatch& watch, QLabel* progressLabel,
                   std::function<void()> endProgram)
    : m_worker(worker),
      m_notice(watch, progressLabel, progressLabel ? progressLabel->window() : nullptr,
               std::move(endProgram))
{
}

void LongWork::run(const std::function<void()>& work)
{
    m_notice.start();
    // Stops the notice on return and on a throw alike, so the label and cursor are restored before
    // an error reaches the caller.
    struct Done
    {
        CallWaitNotice& notice;
        ~Done() { notice.stop(); }
    } done{m_notice};
    m_worker.run(work);
}

void LongWork::post(std::function<void()> call)
{
    m_worker.postHome(std::move(call));
}

void LongWork::callAndWait(const std::function<void()>& call)
{
    m_worker.callHome(call);
}

void LongWork::showCaption(const QString& caption)
{
    // The caption is copied into the call, but this is a bare pointer: the object must still exist
    // when the call runs.
    post([this, caption] { m_notice.setText(caption); });
}

void LongWork::showLabel()
{
    post([this] { m_notice.setLabelShown(true); });
}
