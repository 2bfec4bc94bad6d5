// The job's long work (the search, the replacement) run on the run's worker thread while the
// window goes on repainting and taking input; its progress label tells the user when the goods
// master has kept the work waiting, and a call past its bound is cut short (CallWaitNotice).
#pragma once

#include "widgets/CallWaitNotice.h"

#include <QObject>
#include <QString>

#include <functional>

class CallWatch;
class QLabel;
class QWidget;
class WorkerThread;

class LongWork : public QObject
{
    Q_OBJECT
public:
    static inline const QString& kWaitingCaption = CallWaitNotice::kWaitingText;
    static constexpr qint64 kWaitingAfterMs = 2000;

    // `endProgram`: what the user's Yes to "商品マスタが応答しません。終了しますか？" does
    // (CallWaitNotice::endingWith in the programs).
    LongWork(WorkerThread& worker, CallWatch& watch, QLabel* progressLabel,
             std::function<void()> endProgram = {});

    // Runs `work` on the worker thread; returns when it has finished, throwing what it threw.
    void run(const std::function<void()>& work);

    // For the work: runs `call` on the window's thread, in order with the captions.
    void post(std::function<void()> call);
    // For the work: runs `call` on the window's thread and waits until it has run.
    void callAndWait(const std::function<void()>& call);
    // For the work: shows `caption` in the progress label (from any thread).
    void showCaption(const QString& caption);
    // For the work: shows the progress label (from any thread).
    void showLabel();
    // On the window's thread: the label is shown as the work wants, once no call waits.
    void keepLabelShown() { m_notice.setLabelShown(true); }

private:
    WorkerThread& m_worker;
    CallWaitNotice m_notice;
};
