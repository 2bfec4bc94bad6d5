// The job's long work run on the run's worker thread.
#include "LongWork.h"

#include "job/CallWatch.h"
#include "job/WorkerThread.h"

#include <QLabel>
#include <QTimer>

LongWork::LongWork(WorkerThread& worker, const CallWatch& watch, QLabel* progressLabel)
    : m_worker(worker), m_watch(watch), m_label(progressLabel)
{
}

void LongWork::run(const std::function<void()>& work)
{
    QTimer waiting;
    waiting.setInterval(250);
    connect(&waiting, &QTimer::timeout, this, &LongWork::checkWaiting);
    waiting.start();
    struct Done
    {
        LongWork* work;
        ~Done()
        {
            if (work->m_showingWaiting && work->m_label)
                work->m_label->setText(work->m_caption);
            work->m_showingWaiting = false;
        }
    } done{this};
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
    post([this, caption] {
        m_caption = caption;
        if (!m_showingWaiting && m_label)
            m_label->setText(caption);
    });
}

void LongWork::checkWaiting()
{
    if (!m_label)
        return;
    const bool waiting = m_watch.waitingMs() > kWaitingAfterMs;
    if (waiting == m_showingWaiting)
        return;
    m_showingWaiting = waiting;
    if (waiting && m_caption.isEmpty())
        m_caption = m_label->text();
    m_label->setText(waiting ? kWaitingCaption : m_caption);
}
