// Every goods master call on a server is bounded: a call the server holds up (a lock another
// session holds, a trigger that sleeps at the commit, a server that accepts and never answers)
// is told as waiting after 2 s, cancelled at its bound, and ends with the bound as its cause,
// the table unchanged. The monotonic clock is fixed and moved by the test.
#include "Guards.h"
#include "PgServer.h"
#include "StalledCall.h"
#include "goods/PostgresGoodsMaster.h"
#include "job/CallWatch.h"
#include "job/WatchedGoodsMaster.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using State = CallWatch::State;
const QString kPrice10 = QStringLiteral("金額１０");
const QString kPrice9 = QStringLiteral("金額９");
const QString kCode = QStringLiteral("100000000001");

class ServerStallTest : public ::testing::Test
{
protected:
    static constexpr qint64 kBoundMs = 3000;

    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        server = std::make_unique<PgServer>();
        server->createStandardTable();
        server->add(kCode, QStringLiteral("米"), 1080, 1050);
        server->add(QStringLiteral("100000000002"), QStringLiteral("茶"), 216, 210);
    }

    // A lock timeout far past the bound: only the bound can end the wait.
    std::unique_ptr<WatchedGoodsMaster> goodsOn(const QString& connect)
    {
        return std::make_unique<WatchedGoodsMaster>(
            std::make_unique<PostgresGoodsMaster>(connect, PostgresGoodsMaster::kDefaultTable,
                                                  600000),
            watch);
    }

    FixedElapsed clock;
    CallWatch watch{kBoundMs};
    std::unique_ptr<PgServer> server;
};

TEST_F(ServerStallTest, EachCallTheServerHoldsUpEndsAtItsBoundWithNothingChanged)
{
    QTemporaryDir backup;
    const QString table = QStringLiteral("\"GOODSMST\"");
    const QString lockTable = QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table);
    const auto store = [](GoodsMaster& g) {
        return g.exchangePrices(GoodsKey(kCode), kPrice10, kPrice9, 1080, 1050);
    };
    const struct
    {
        const char* name;
        QString hold; // run on another session, in a transaction; empty: none
        std::function<void(GoodsMaster&)> before;
        std::function<void(GoodsMaster&)> stalled;
    } cases[] = {
        {"connect (the table's layout)", lockTable, [](GoodsMaster&) {},
         [](GoodsMaster& g) { g.open(); }},
        {"count", lockTable, [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) { g.countCodes(QStringLiteral("1"), QStringLiteral("9")); }},
        {"walk", lockTable, [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) {
             for (auto walk = g.walkFrom(QStringLiteral("100000000000")); !walk->atEnd();
                  walk->next()) {
             }
         }},
        {"write check", lockTable, [](GoodsMaster& g) { g.open(); },
         [](GoodsMaster& g) { g.checkWritable(); }},
        {"backup", lockTable, [](GoodsMaster& g) { g.open(); },
         [&backup](GoodsMaster& g) { g.writeSnapshot(backup.path()); }},
        {"a group's store", lockTable,
         [](GoodsMaster& g) {
             g.open();
             g.beginGroup();
         },
         [&store](GoodsMaster& g) { store(g); }},
        // The commit runs a deferred trigger that sleeps.
        {"a commit", QString(),
         [&store](GoodsMaster& g) {
             g.open();
             g.beginGroup();
             ASSERT_EQ(store(g), StoreResult::Exchanged);
         },
         [](GoodsMaster& g) { g.commitGroup(); }},
    };
    server->exec(QStringLiteral("CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$BEGIN PERFORM pg_sleep(600); RETURN NULL; END$$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool atCommit = c.hold.isEmpty();
        if (atCommit)
            server->exec(QStringLiteral("CREATE CONSTRAINT TRIGGER stall AFTER UPDATE ON %1 "
                                        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
                                        "FUNCTION stall()")
                             .arg(table));
        std::unique_ptr<WatchedGoodsMaster> goods = goodsOn(server->clerkConnect());
        c.before(*goods);
        if (!atCommit) {
            server->execOther(QStringLiteral("BEGIN"));
            server->execOther(c.hold);
        }
        const StalledCall outcome = runStalled(watch, clock, [&] { c.stalled(*goods); });
        if (!atCommit)
            server->execOther(QStringLiteral("ROLLBACK"));
        goods->rollbackGroup();
        if (atCommit)
            server->exec(QStringLiteral("DROP TRIGGER stall ON %1").arg(table));
        ASSERT_TRUE(outcome.finished) << "the call went on past its bound";
        EXPECT_TRUE(outcome.seen.contains(State::Waiting));
        EXPECT_TRUE(outcome.seen.contains(State::Overdue));
        EXPECT_TRUE(outcome.error.startsWith(watch.overdueSentence()))
            << outcome.error.toStdString();
        EXPECT_EQ(server->prices(kCode), QVariantList({1080, 1050}));
        // The same goods master serves again: the cancel ended the call, not the session's use.
        goods->close();
        goods->open();
        EXPECT_EQ(goods->countCodes(QStringLiteral("1"), QStringLiteral("9")), 2);
    }
}

// A server that takes the connection and never answers: libpq's own timeout ends the connect,
// which no cancel reaches; past the bound the watch says the call is stuck (the window asks
// whether to end the program).
TEST_F(ServerStallTest, AConnectNoCancelReachesIsSaidStuck)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::unique_ptr<WatchedGoodsMaster> goods =
        goodsOn(QStringLiteral("host=127.0.0.1 port=%1 dbname=pos connect_timeout=2")
                    .arg(ntohs(address.sin_port)));
    const StalledCall outcome = runStalled(watch, clock, [&] { goods->open(); });
    ::close(listener);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.seen.contains(State::Stuck));
    EXPECT_TRUE(outcome.error.startsWith(watch.overdueSentence())) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("サーバーが時間内に応答しませんでした")))
        << outcome.error.toStdString();
}

} // namespace
