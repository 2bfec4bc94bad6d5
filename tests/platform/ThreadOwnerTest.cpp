// Which thread may touch shared state: the maker owns it, the owner hands it over, and debug
// builds stop at a touch from any other thread.
#include "platform/ThreadOwner.h"

#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs `body` on a thread of its own and waits for it.
void onAnotherThread(const std::function<void()>& body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    thread->start();
    thread->wait();
}

TEST(ThreadOwner, BelongsToTheThreadThatMadeItAlone)
{
    const ThreadOwner owner;
    EXPECT_TRUE(owner.isOwnedByCurrentThread());
    EXPECT_EQ(owner.owner(), QThread::currentThread());

    bool ownedThere = true;
    QThread* ownerSeenThere = nullptr;
    onAnotherThread([&] {
        ownedThere = owner.isOwnedByCurrentThread();
        ownerSeenThere = owner.owner();
    });
    EXPECT_FALSE(ownedThere);
    EXPECT_EQ(ownerSeenThere, QThread::currentThread());
}

TEST(ThreadOwner, IsHandedToAnotherThreadAndBackByItsOwner)
{
    ThreadOwner owner;
    QThread* const home = QThread::currentThread();
    bool ownedThere = false;
    bool ownedThereAfterHandingBack = true;
    std::unique_ptr<QThread> other(QThread::create([&] {
        ownedThere = owner.isOwnedByCurrentThread();
        owner.handTo(home);
        ownedThereAfterHandingBack = owner.isOwnedByCurrentThread();
    }));
    owner.handTo(other.get());
    EXPECT_FALSE(owner.isOwnedByCurrentThread());
    EXPECT_EQ(owner.owner(), other.get());

    other->start();
    other->wait();
    EXPECT_TRUE(ownedThere);
    EXPECT_FALSE(ownedThereAfterHandingBack);
    EXPECT_TRUE(owner.isOwnedByCurrentThread());
    EXPECT_EQ(owner.owner(), home);
}

#ifndef QT_NO_DEBUG
// The assertions exist in debug builds only; the queries above hold in every build.

TEST(ThreadOwnerDeathTest, ATouchFromAThreadThatDoesNotOwnItStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const ThreadOwner owner;
            onAnotherThread([&owner] { owner.check("the test's state"); });
        },
        "the test's state.*touched from a thread that does not own it");
}

TEST(ThreadOwnerDeathTest, OnlyTheOwnerHandsItOver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ThreadOwner owner;
            onAnotherThread([&owner] { owner.handTo(QThread::currentThread()); });
        },
        "ThreadOwner::handTo.*touched from a thread that does not own it");
}
#endif

} // namespace
