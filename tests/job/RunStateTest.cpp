// Who owns the run's state: the thread that made it, the worker while a piece of work runs, and
// the maker again once the work has ended, thrown or not.
#include "job/RunState.h"
#include "platform/AppError.h"

#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(RunStateOwner, TheWorkerOwnsTheWorkStateOnlyWhileItsWorkRuns)
{
    RunState run;
    QThread* const home = QThread::currentThread();
    EXPECT_TRUE(run.workOwner().isOwnedByCurrentThread());

    bool ownedByTheWork = false;
    QThread* workThread = nullptr;
    bool ownedByTheWindowMeanwhile = true;
    run.worker().run([&] {
        ownedByTheWork = run.workOwner().isOwnedByCurrentThread();
        workThread = QThread::currentThread();
        // What the window's thread would see if one of its handlers ran now.
        run.worker().callHome(
            [&] { ownedByTheWindowMeanwhile = run.workOwner().isOwnedByCurrentThread(); });
    });
    EXPECT_TRUE(ownedByTheWork);
    EXPECT_NE(workThread, home);
    EXPECT_FALSE(ownedByTheWindowMeanwhile);
    EXPECT_TRUE(run.workOwner().isOwnedByCurrentThread());
    EXPECT_EQ(run.workOwner().owner(), home);
}

TEST(RunStateOwner, WorkThatThrowsStillHandsTheStateBack)
{
    RunState run;
    EXPECT_THROW(run.worker().run([] { throw AppError(QStringLiteral("止まりました")); }),
                 AppError);
    EXPECT_TRUE(run.workOwner().isOwnedByCurrentThread());
    // A second piece of work takes it again, as F10 after a stopped run does.
    bool ownedByTheSecondWork = false;
    run.worker().run([&] { ownedByTheSecondWork = run.workOwner().isOwnedByCurrentThread(); });
    EXPECT_TRUE(ownedByTheSecondWork);
    EXPECT_TRUE(run.workOwner().isOwnedByCurrentThread());
}

#ifndef QT_NO_DEBUG
// The accessors' assertions exist in debug builds only; the ownership above holds in every one.

TEST(RunStateOwnerDeathTest, TheWindowTouchingTheSearchWhileWorkRunsStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RunState run;
            run.worker().run([&run] { run.worker().callHome([&run] { run.search(); }); });
        },
        "RunState::search.*touched from a thread that does not own it");
}

TEST(RunStateOwnerDeathTest, AnotherThreadTakingTheGoodsMasterStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RunState run;
            std::unique_ptr<QThread> other(QThread::create([&run] { run.tblGmst(); }));
            other->start();
            other->wait();
        },
        "RunState::tblGmst.*touched from a thread that does not own it");
}
#endif

} // namespace
