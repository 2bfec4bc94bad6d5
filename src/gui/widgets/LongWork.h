// The job's long work (the search, the replacement) run on the run's worker thread while the
// window goes on repainting and taking input; its progress label tells the user when the goods
// master has kept the work waiting.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CallWatch;
class QLabel;
class WorkerThread;

class LongWork : public QObject
{
    Q_OBJECT
public:
    static inline const QString kWaitingCaption = QStringLiteral("商品マスタの応答を待っています");
    // A call of the goods master that has lasted this long is worth telling the user about.
    static constexpr qint64 kWaitingAfterMs = 2000;

    LongWork(WorkerThread& worker, const CallWatch& watch, QLabel* progressLabel);

    // Runs `work` on the worker thread; returns when it has finished, throwing what it threw.
    void run(const std::function<void()>& work);

    // For the work: runs `call` on the window's thread, in order with the captions.
    void post(std::function<void()> call);
    // For the work: runs `call` on the window's thread and waits until it has run.
    void callAndWait(const std::function<void()>& call);
    // For the work: shows `caption` in the progress label (from any thread).
    void showCaption(const QString& caption);

private:
    void checkWaiting();

    WorkerThread& m_worker;
    const CallWatch& m_watch;
    QPointer<QLabel> m_label;
    QString m_caption; // the progress the label shows when nothing keeps the work waiting
    bool m_showingWaiting = false;
};
