// Every goods master call of the run is bounded: a call that another program's lock holds up is
// told as waiting after 2 s, cancelled at its bound, and ends with the bound as its cause, the
// goods master unchanged. The monotonic clock is fixed and moved by the test; the lock is real.
#include "GoodsFile.h"
#include "Guards.h"
#include "StalledCall.h"
#include "goods/SqliteGoodsMaster.h"
#include "job/CallWatch.h"
#include "job/WatchedGoodsMaster.h"
#include "platform/Result.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using State = CallWatch::State;

TEST(CallWatch, StatesFollowTheClockAndTheCancelIsAskedOnceEachStep)
{
    FixedElapsed clock;
    CallWatch watch(10000);
    QList<int> attempts;
    watch.setCanceller([&attempts](int attempt) { attempts.append(attempt); });
    EXPECT_EQ(watch.poll(), State::Idle);
    EXPECT_EQ(watch.waitingMs(), -1);
    {
        CallWatch::Call call(watch);
        const struct
        {
            qint64 advanceMs;
            State state;
            QList<int> attempts;
        } steps[] = {
            {0, State::Running, {}},
            {1999, State::Running, {}},
            {1, State::Waiting, {}},
            {7999, State::Waiting, {}},
            {1, State::Overdue, {1}},
            {0, State::Overdue, {1}},
            {CallWatch::kGraceMs, State::Overdue, {1, 2}},
            {CallWatch::kGraceMs - 1, State::Overdue, {1, 2}},
            {1, State::Stuck, {1, 2}},
        };
        for (const auto& step : steps) {
            clock.advance(step.advanceMs);
            SCOPED_TRACE(watch.waitingMs());
            EXPECT_EQ(watch.poll(), step.state);
            EXPECT_EQ(attempts, step.attempts);
        }
        EXPECT_TRUE(watch.cancelled());
        // The user waits on: a new round of cancels (the first may have come while the call
        // could take none, in a connect), then asked again one bound later.
        watch.waitLonger();
        const struct
        {
            qint64 advanceMs;
            State state;
            QList<int> attempts;
        } longer[] = {
            {0, State::Overdue, {1, 2, 1}},
            {CallWatch::kGraceMs - 1, State::Overdue, {1, 2, 1}},
            {1, State::Overdue, {1, 2, 1, 2}},
            {CallWatch::kGraceMs - 1, State::Overdue, {1, 2, 1, 2}},
            {1, State::Stuck, {1, 2, 1, 2}},
        };
        for (const auto& step : longer) {
            clock.advance(step.advanceMs);
            SCOPED_TRACE(watch.waitingMs());
            EXPECT_EQ(watch.poll(), step.state);
            EXPECT_EQ(attempts, step.attempts);
        }
    }
    EXPECT_EQ(watch.poll(), State::Idle);
    // The next call starts afresh.
    CallWatch::Call next(watch);
    EXPECT_FALSE(watch.cancelled());
    EXPECT_EQ(watch.poll(), State::Running);
    EXPECT_EQ(attempts, (QList<int>{1, 2, 1, 2}));
}

TEST(CallWatch, TheOverdueErrorSaysTheBoundAndKeepsTheEnginesText)
{
    CallWatch watch(30000);
    const Error error = watch.overdue(
        Error{Error::Kind::Engine, QStringLiteral("商品マスタの件数を数えられません"), {}});
    EXPECT_EQ(error.kind, Error::Kind::Unreachable);
    EXPECT_EQ(error.text(), QStringLiteral("商品マスタが 30 秒以上応答しないため中止しました"
                                           "（商品マスタの件数を数えられません）"));
    watch.setBoundMs(2500);
    EXPECT_EQ(watch.overdueSentence(),
              QStringLiteral("商品マスタが 2.5 秒以上応答しないため中止しました"));
}

// The embedded goods master, locked by another connection while one call runs.
class SqliteStallTest : public ::testing::Test
{
protected:
    static constexpr qint64 kBoundMs = 3000;

    void SetUp() override
    {
        file = std::make_unique<GoodsFile>(path());
        file->exec(GoodsFile::kStandardTable);
        file->add(QStringLiteral("100000000001"), QStringLiteral("米"), 1080, 1050);
        file->add(QStringLiteral("100000000002"), QStringLiteral("茶"), 216, 210);
        // A busy timeout far past the bound: only the bound can end the wait.
        goods = std::make_unique<WatchedGoodsMaster>(
            std::make_unique<SqliteGoodsMaster>(path(), 600000), watch);
    }

    QString path() const { return dir.path() + QStringLiteral("/GOODSMST.DB"); }

    QTemporaryDir dir;
    FixedElapsed clock;
    CallWatch watch{kBoundMs};
    std::unique_ptr<GoodsFile> file;
    std::unique_ptr<WatchedGoodsMaster> goods;
};

TEST_F(SqliteStallTest, EachCallHeldUpByALockEndsAtItsBoundWithNothingChanged)
{
    const GoodsKey first(QStringLiteral("100000000001"));
    const struct
    {
        const char* name;
        const char* lock; // what the other program holds
        std::function<void(GoodsMaster&)> before;
        std::function<void(GoodsMaster&)> stalled;
    } cases[] = {
        {"connect", "BEGIN EXCLUSIVE", [](GoodsMaster&) {}, [](GoodsMaster& g) { g.open(); }},
        {"count", "BEGIN EXCLUSIVE", [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) { g.countCodes(QStringLiteral("1"), QStringLiteral("9")); }},
        {"walk", "BEGIN EXCLUSIVE", [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) {
             for (auto walk = g.walkFrom(QStringLiteral("100000000000")); !walk->atEnd();
                  walk->next()) {
             }
         }},
        {"a walk in batches", "BEGIN EXCLUSIVE", [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) {
             struct : GoodsSink
             {
                 void add(const GoodsRow&) override {}
                 void addUnreadable(const GoodsRow&, const QString&) override {}
             } sink;
             GoodsSink* const sinks[] = {&sink, &sink};
             auto walk = g.batchWalkAnyOrderFrom(QStringLiteral("100000000000"));
             while (walk->next(std::span(sinks, size_t(walk->readers())))) {
             }
         }},
        {"write check", "BEGIN IMMEDIATE", [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) { g.checkWritable(); }},
        {"a group", "BEGIN IMMEDIATE", [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) { g.beginGroup(); }},
        // The group's store is made; its commit waits for the other program's read to end.
        {"a commit", "BEGIN; SELECT count(*) FROM GOODSMST",
         [&first](GoodsMaster& g) {
             g.open();
             g.beginGroup();
             ASSERT_EQ(g.exchangePrices(first, GoodsMaster::kPrice10Field,
                                        GoodsMaster::kPrice9Field, 1080, 1050),
                       StoreResult::Exchanged);
         },
         [](GoodsMaster& g) { g.commitGroup(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        goods->close();
        c.before(*goods);
        for (const QString& statement : QString::fromLatin1(c.lock).split(u';'))
            file->exec(statement.trimmed());
        const StalledCall outcome = runStalled(watch, clock, [&] { c.stalled(*goods); });
        file->exec(QStringLiteral("ROLLBACK"));
        goods->rollbackGroup();
        ASSERT_TRUE(outcome.finished) << "the call went on past its bound";
        EXPECT_TRUE(outcome.seen.contains(State::Waiting));
        EXPECT_TRUE(outcome.seen.contains(State::Overdue));
        EXPECT_TRUE(outcome.error.startsWith(watch.overdueSentence()))
            << outcome.error.toStdString();
        EXPECT_EQ(file->prices(QStringLiteral("100000000001")), (QVariantList{1080, 1050}));
    }
    // The goods master serves again once the lock is gone.
    goods->close();
    goods->open();
    EXPECT_EQ(goods->countCodes(QStringLiteral("1"), QStringLiteral("9")), 2);
}

} // namespace
