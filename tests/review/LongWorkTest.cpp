// The job's long work off the window's thread: the window's events go on meanwhile, the
// captions arrive in order before the end, a failure comes back, a goods master call that keeps
// the work waiting over 2 s is told, whole, on a label the user sees until it returns, and one
// past its bound is cancelled or, stuck, brings the question whether to end the program. The
// monotonic clock is fixed and moved by the test: to each moment that matters, once the window
// has looked at the call at the one before, so no test waits for the seconds it is about.
#include "widgets/LongWork.h"
#include "Guards.h"
#include "ScriptedDialogs.h"
#include "job/CallWatch.h"
#include "job/WorkerThread.h"
#include "platform/AppError.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QWidget>

#include <atomic>
#include <functional>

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

// The main window's progress label: fixed at 165 pixels, hidden until the walk begins.
struct SmallLabel
{
    SmallLabel()
    {
        window.resize(566, 180);
        label = new QLabel(QStringLiteral("進捗状況0%"), &window);
        label->move(196, 98);
        label->setFixedSize(165, 16);
        label->setAlignment(Qt::AlignCenter);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->hide();
        window.show();
    }
    QWidget window;
    QLabel* label;
};

// How long a test lets the window take to act on a moment it was moved to (the window looks at
// the watch every CallWaitNotice::kPollMs): past it, the test gives up and its checks fail.
constexpr qint64 kPatienceMs = 10000;

TEST(LongWork, ACallThatKeepsTheWorkWaitingIsToldWholeWithABusyCursorUntilItReturns)
{
    FixedElapsed clock;
    WorkerThread worker;
    CallWatch watch(600000); // never reached here
    SmallLabel shop;
    LongWork work(worker, watch, shop.label);
    std::atomic<bool> release{false};
    std::atomic<bool> calling{false};
    struct Seen
    {
        QString text;
        bool visible = false;
        bool whole = false;
        bool busy = false;
    } waiting, after;
    const auto look = [&shop] {
        const QFontMetrics metrics(shop.label->font());
        return Seen{shop.label->text(), shop.label->isVisible(),
                    shop.label->contentsRect().width() >=
                        metrics.horizontalAdvance(shop.label->text()),
                    QApplication::overrideCursor() != nullptr &&
                        QApplication::overrideCursor()->shape() == Qt::BusyCursor};
    };
    bool moved = false;
    QElapsedTimer patience;
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (!calling || release)
            return;
        if (!moved) {
            clock.advance(CallWatch::kWaitingAfterMs + 100); // the call keeps the work waiting
            moved = true;
            patience.start();
            return;
        }
        if (shop.label->text() == LongWork::kWaitingCaption)
            waiting = look();
        if (!waiting.text.isEmpty() || patience.elapsed() > kPatienceMs)
            release = true;
    });
    player.start(5);
    work.run([&] {
        work.showCaption(QStringLiteral("進捗状況 22 %"));
        {
            CallWatch::Call call(watch); // a count the server does not answer at once
            calling = true;
            while (!release)
                QThread::msleep(5);
            calling = false;
        }
        // The window looks again once the call has returned; the work ends once it has.
        QElapsedTimer waited;
        waited.start();
        do {
            QThread::msleep(5);
            QMetaObject::invokeMethod(
                shop.label, [&] { after = look(); }, Qt::BlockingQueuedConnection);
        } while (after.text == LongWork::kWaitingCaption && waited.elapsed() < kPatienceMs);
    });
    player.stop();
    EXPECT_EQ(waiting.text, LongWork::kWaitingCaption);
    EXPECT_TRUE(waiting.visible) << "the label hidden until the walk shows the waiting text";
    EXPECT_TRUE(waiting.whole) << "the 165-pixel label grows to the whole text";
    EXPECT_TRUE(waiting.busy);
    // Back as the work left it: its caption, hidden (the walk had not begun), no busy cursor.
    EXPECT_EQ(after.text, QStringLiteral("進捗状況 22 %"));
    EXPECT_FALSE(after.visible);
    EXPECT_FALSE(after.busy);
    EXPECT_EQ(shop.label->size(), QSize(165, 16));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(LongWork, ACallPastItsBoundIsCancelledAndAStuckOneAsksWhetherToEnd)
{
    const QString question = QStringLiteral("商品マスタが応答しません。終了しますか？");
    constexpr qint64 bound = 4000;
    constexpr qint64 grace = CallWatch::kGraceMs;
    const struct
    {
        const char* name;
        bool cancellable; // the engine's cancel reaches the call
        QList<DialogAnswer> answers;
        bool ended;
        // Where the clock goes (ms since the call began) each time the window has acted, by
        // a cancel or a question, on where it stood.
        QList<qint64> moments;
    } cases[] = {
        // Just past the bound: the first cancel, which ends the call.
        {"cancelled at the bound", true, {}, false, {bound + 100}},
        // Past the bound, past the firmer cancel, past the moment a call that no cancel ends
        // is stuck; after the No one bound on, short of the firmer cancel of the new round of
        // cancels the No starts (its first cancel comes with the next look, or with the Yes).
        {"stuck, No then Yes",
         false,
         {DialogAnswer::No, DialogAnswer::Yes},
         true,
         {bound + 100, bound + grace + 100, bound + 2 * grace + 100, 2 * bound + 2 * grace + 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedElapsed clock;
        WorkerThread worker;
        CallWatch watch(bound);
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> calling{false};
        std::atomic<bool> givenUp{false};
        QList<int> attempts;
        watch.setCanceller([&](int attempt) {
            attempts.append(attempt);
            if (c.cancellable)
                cancelled = true;
        });
        SmallLabel shop;
        ScriptedDialogs dialogs;
        for (const DialogAnswer answer : c.answers)
            dialogs.expect(question, answer, QStringLiteral("確認"));
        LongWork work(worker, watch, shop.label, [&] { ended = true; });
        qint64 began = -1;
        qsizetype acted = -1; // cancels and questions so far, when the clock was last moved
        qsizetype next = 0;
        QElapsedTimer patience;
        QTimer player;
        QObject::connect(&player, &QTimer::timeout, [&] {
            if (!calling || givenUp)
                return;
            if (began < 0)
                began = Clock::elapsedMs();
            const qsizetype now = attempts.size() + dialogs.asked().size();
            if (now != acted && next < c.moments.size()) {
                acted = now;
                clock.advance(began + c.moments[next++] - Clock::elapsedMs());
                patience.start();
            } else if (patience.elapsed() > kPatienceMs) {
                ADD_FAILURE() << "the window did not act on the call at " << c.moments[next - 1]
                              << " ms";
                givenUp = true;
            }
        });
        player.start(5);
        QString failure;
        try {
            work.run([&] {
                CallWatch::Call call(watch);
                calling = true;
                // A call the engine's cancel ends, or one only the end of the program would.
                while (!cancelled && !ended && !givenUp)
                    QThread::msleep(5);
                calling = false;
                if (cancelled)
                    throw AppError(watch.overdue(Error{Error::Kind::Engine, {}, {}}));
            });
        } catch (const AppError& error) {
            failure = error.message();
        }
        player.stop();
        EXPECT_EQ(bool(ended), c.ended);
        // After the No a new round of cancels starts; the Yes comes before its second one.
        EXPECT_EQ(attempts, (c.cancellable ? QList<int>{1} : QList<int>{1, 2, 1}));
        if (c.cancellable) {
            EXPECT_EQ(failure, QStringLiteral("商品マスタが 4 秒以上応答しないため中止しました"));
        }
        EXPECT_EQ(dialogs.asked().size(), c.answers.size());
        for (const DialogRequest& asked : dialogs.asked()) {
            EXPECT_TRUE(asked.yesNo) << "Yes and No, No the default";
            EXPECT_EQ(asked.icon, DialogIcon::Question);
        }
    }
}

} // namespace
