// Runs one goods master call on a thread of its own while the test plays the window: it looks
// at the call's watch as the window's timer would and moves the fixed monotonic clock on while
// the call waits, so a bound of seconds passes without waiting for it.
#pragma once

#include "Guards.h"
#include "job/CallWatch.h"
#include "platform/AppError.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <future>

struct StalledCall
{
    QString error;               // what the call raised; empty when it returned
    QSet<CallWatch::State> seen; // the states the watch was seen in
    bool finished = false;       // false: still running after the test's patience
};

// `stuck` answers a Stuck state (the user's No: the watch waits longer).
inline StalledCall runStalled(CallWatch& watch, FixedElapsed& clock,
                              const std::function<void()>& call, qint64 stepMs = 500)
{
    StalledCall outcome;
    std::future<QString> running = std::async(std::launch::async, [&call]() -> QString {
        try {
            call();
        } catch (const AppError& error) {
            return error.message().isEmpty() ? QStringLiteral("(empty)") : error.message();
        }
        return QString();
    });
    QElapsedTimer patience;
    patience.start();
    while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (patience.elapsed() > 60000)
            return outcome;
        const CallWatch::State state = watch.poll();
        outcome.seen.insert(state);
        if (state == CallWatch::State::Stuck)
            watch.waitLonger();
        if (watch.waitingMs() >= 0)
            clock.advance(stepMs);
    }
    outcome.finished = true;
    outcome.error = running.get();
    return outcome;
}
