// The job's long work off the window's thread: the window's events go on meanwhile, the
// captions arrive in order before the end, a failure comes back, and a goods master call that
// keeps the work waiting over 2 s is told in the progress label until it returns.
#include "widgets/LongWork.h"
#include "job/CallWatch.h"
#include "job/WorkerThread.h"
#include "platform/AppError.h"
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(LongWork, CaptionsArriveInOrderAndTheWindowsEventsGoOn)
{
    WorkerThread worker;
    CallWatch watch;
    QLabel label;
    LongWork work(worker, watch, &label);
    QStringList shown;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        shown.append(label.text());
    });
    ticker.start(5);
    Qt::HANDLE workThread = nullptr;
    work.run([&] {
        workThread = QThread::currentThreadId();
        for (int i = 0; i <= 100; i += 10) {
            work.showCaption(QStringLiteral("進捗状況 %1 %").arg(i));
            QThread::msleep(10);
        }
    });
    ticker.stop();
    EXPECT_NE(workThread, QThread::currentThreadId());
    EXPECT_GT(ticks, 0) << "the window's timer ran while the work did";
    EXPECT_EQ(label.text(), QStringLiteral("進捗状況 100 %"));
    // Every caption the label showed came in order.
    int last = -1;
    for (const QString& text : shown) {
        if (text.isEmpty())
            continue;
        const int percent = text.section(u' ', 1, 1).toInt();
        EXPECT_GE(percent, last) << text.toStdString();
        last = percent;
    }
}

TEST(LongWork, AFailureOfTheWorkIsThrownOnTheWindowsThread)
{
    WorkerThread worker;
    CallWatch watch;
    LongWork work(worker, watch, nullptr);
    try {
        work.run([] { throw AppError(QStringLiteral("商品マスタがありません")); });
        ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("商品マスタがありません"));
    }
}

TEST(LongWork, ACallThatKeepsTheWorkWaitingIsToldUntilItReturns)
{
    WorkerThread worker;
    CallWatch watch;
    QLabel label;
    LongWork work(worker, watch, &label);
    // Whether the label comes to show `text` while the window looks now and then (asked from
    // the work's thread; a few seconds at most).
    const auto labelComesToShow = [&label](const QString& text) {
        for (int tries = 0; tries < 1000; ++tries) {
            QString shown;
            QMetaObject::invokeMethod(
                &label, [&] { shown = label.text(); }, Qt::BlockingQueuedConnection);
            if (shown == text)
                return true;
            QThread::msleep(5);
        }
        return false;
    };
    bool toldWaiting = false;
    bool toldBefore = false;
    bool backAfter = false;
    work.run([&] {
        work.showCaption(QStringLiteral("進捗状況 22 %"));
        toldBefore = labelComesToShow(QStringLiteral("進捗状況 22 %"));
        {
            CallWatch::Call call(watch); // a commit the server does not answer at once
            Clock::skipAhead(LongWork::kWaitingAfterMs + 1);
            toldWaiting = labelComesToShow(LongWork::kWaitingCaption);
        }
        backAfter = labelComesToShow(QStringLiteral("進捗状況 22 %"));
    });
    EXPECT_TRUE(toldBefore);
    EXPECT_TRUE(toldWaiting);
    EXPECT_TRUE(backAfter);
    EXPECT_EQ(label.text(), QStringLiteral("進捗状況 22 %"));
}

} // namespace
