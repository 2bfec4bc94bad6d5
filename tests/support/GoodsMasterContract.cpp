// The goods master's contract: the cases every engine keeps.
#include "GoodsMasterContract.h"

#include "GoodsMasterTesting.h"
#include "platform/AppError.h"

#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace GoodsMasterTesting;

} // namespace

// Runs one set of cases against each engine given as test parameter, so that the engines behave
// alike. SetUp() has the parameter make the engine, through which a case stores rows, holds locks
// and reads back what is stored; the goods master under test comes from master(), made by that
// engine and opened at first use. Cases act through the master and mostly check stores through the
// engine, so a wrong read in the master can't hide a wrong store. Stores are guarded: they go
// through while the record holds the expected prices or already holds the result.
void GoodsMasterContract::SetUp()
{
    m_engine = GetParam().make();
    // No engine: the maker has skipped or failed the case, which then does not run.
    if (!m_engine && !IsSkipped() && !HasFailure())
        FAIL() << "no engine made for " << GetParam().name;
}

void GoodsMasterContract::TearDown()
{
    // The master was made by the engine, so it goes first.
    m_master.reset();
    m_engine.reset();
}

// Gives the same master for the whole case. It is opened only when it is made: after close() the
// closed object comes back, which the use-before-opening checks rely on.
GoodsMaster& GoodsMasterContract::master()
{
    if (!m_master) {
        m_master = m_engine->makeMaster(kShortWaitMs);
        m_master->open();
    }
    return *m_master;
}

// Tests atEnd() before each current(), so a walk that finds nothing gives an empty list.
QStringList GoodsMasterContract::walkedCodes(const QString& from)
{
    QStringList codes;
    for (auto walk = master().walkFrom(from); !walk->atEnd(); walk->next())
        codes.append(walk->current().code);
    return codes;
}

TEST_P(GoodsMasterContract, CountAndWalkCompareCodesAsBytes)
{
    // Added out of order, so the sorted walk can't come from insertion order.
    for (const char* code : {"2", "4000000000000", "10", "000000000123", "100000000000",
                             "999999999999", "9999999999991", "099999999999", "a", "B", "Z1"})
        engine().add(QString::fromLatin1(code), QStringLiteral("品"), 100, 100);
    // "2" and "4000000000000" sort inside the range, "10" and codes starting with 0 before it,
    // "9999999999991" after it.
    EXPECT_EQ(master().countCodes(kFirst, kLast), 4);
    // The walk has a lower bound and no upper one: it runs past kLast, to "9999999999991" and the
    // letters. Upper case comes before lower, as bytes do.
    EXPECT_EQ(walkedCodes(kFirst), QStringList({"100000000000", "2", "4000000000000",
                                                "999999999999", "9999999999991", "B", "Z1", "a"}));
    EXPECT_EQ(walkedCodes(QStringLiteral("3")),
              QStringList({"4000000000000", "999999999999", "9999999999991", "B", "Z1", "a"}));
    // Comparing without case would still find "B" and "Z1" here.
    EXPECT_EQ(walkedCodes(QStringLiteral("b")), QStringList());
    // "B" is the one match: "Z1" is longer than "Z" and so sorts after it, and "a" follows the
    // capitals.
    EXPECT_EQ(master().countCodes(QStringLiteral("A"), QStringLiteral("Z")), 1);
}

TEST_P(GoodsMasterContract, WalkReadsEveryFieldAndEndsAfterTheLast)
{
    engine().add(QStringLiteral("100000000001"), QStringLiteral("北海道産 じゃがいも"), 110, 108);
    // No name and a negative price: the first must read as empty text, the second keep its sign.
    engine().add(QStringLiteral("100000000002"), QVariant(), -5, 0);
    auto walk = master().walkFrom(kFirst);
    ASSERT_FALSE(walk->atEnd());
    EXPECT_EQ(walk->current().code, QStringLiteral("100000000001"));
    EXPECT_EQ(walk->current().name, QStringLiteral("北海道産 じゃがいも"));
    EXPECT_EQ(walk->current().price10, 110);
    EXPECT_EQ(walk->current().price9, 108);
    walk->next();
    ASSERT_FALSE(walk->atEnd());
    EXPECT_TRUE(walk->current().name.isEmpty());
    EXPECT_EQ(walk->current().price10, -5);
    EXPECT_EQ(walk->current().price9, 0);
    walk->next();
    EXPECT_TRUE(walk->atEnd());
}

TEST_P(GoodsMasterContract, EmptyPriceReadsAsZeroAndTheGuardTakesItAsZero)
{
    engine().add(QStringLiteral("100000000001"), QString(), QVariant(), 108);
    engine().add(QStringLiteral("100000000005"), QString(), 110, QVariant());
    auto walk = master().walkFrom(kFirst);
    ASSERT_FALSE(walk->atEnd());
    EXPECT_EQ(walk->current().price10, 0);
    EXPECT_EQ(walk->current().price9, 108);
    walk->next();
    ASSERT_FALSE(walk->atEnd());
    EXPECT_EQ(walk->current().price10, 110);
    EXPECT_EQ(walk->current().price9, 0);
    // The list showed 0 for the empty field: the record still holds what was shown.
    EXPECT_EQ(master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 0, 108),
              StoreResult::Exchanged);
    // The 0 that was shown is stored as a real 0 in 金額９, not as an empty field.
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({108, 0}));
}

// The restore stores what the backup holds, an empty field empty again, guarded as the
// exchange: only while the record holds the backup's prices exchanged or already holds them,
// an empty field counting as 0.
TEST_P(GoodsMasterContract, RestorePutsBackTheBackupsPricesEmptyFieldsEmpty)
{
    // One goods: the prices stored before, what the backup holds (none is an empty field), and the
    // result and prices expected afterwards.
    struct Case
    {
        const char* what;
        QVariant now10, now9;
        std::optional<qint32> backup10, backup9;
        StoreResult result;
        QVariant after10, after9;
    };
    const QVariant empty;
    const std::optional<qint32> none;
    // A backup of none and 1050 counts as 0 and 1050, so the record passes with 1050 and 0
    // (exchanged) or with 0 and 1050 (already back). With 1050 and 5 neither fits, and the record
    // stays as it is. The record already back is still written, since its 0 has to become empty.
    const QList<Case> cases = {
        {"exchanged", 1050, 1030, 1030, 1050, StoreResult::Exchanged, 1030, 1050},
        {"empty 金額１０ exchanged to 0", 1050, 0, none, 1050, StoreResult::Exchanged, empty, 1050},
        {"empty 金額９, the field empty now", empty, 1030, 1030, none, StoreResult::Exchanged, 1030,
         empty},
        {"already put back, 0 where the backup is empty", 0, 1050, none, 1050,
         StoreResult::Exchanged, empty, 1050},
        {"changed since", 1050, 5, none, 1050, StoreResult::Failed, 1050, 5},
    };
    for (int i = 0; i < cases.size(); ++i)
        engine().add(QString::number(100000000001LL + i), QString(), cases[i].now10, cases[i].now9);
    for (int i = 0; i < cases.size(); ++i) {
        const QString code = QString::number(100000000001LL + i);
        EXPECT_EQ(master().restorePrices(code, cases[i].backup10, cases[i].backup9),
                  cases[i].result)
            << cases[i].what;
        // Read through the engine, which keeps empty and 0 apart.
        EXPECT_EQ(engine().prices(code), QVariantList({cases[i].after10, cases[i].after9}))
            << cases[i].what;
    }
    EXPECT_EQ(master().restorePrices(QStringLiteral("100000000099"), 1, 2), StoreResult::NotFound);
}

TEST_P(GoodsMasterContract, FindMatchesTheCodeExactly)
{
    engine().add(QStringLiteral("10"), QString(), 1, 2);
    engine().add(QStringLiteral("100000000001"), QString(), 110, 108);
    const auto found = master().find(QStringLiteral("100000000001"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->price10, 110);
    EXPECT_EQ(found->price9, 108);
    // "010" and "10 " would match the stored "10" if codes were compared as numbers or with
    // padding. "1" checks for prefixes; the quote and "%" check that a code is taken as data, not
    // as SQL text or a pattern.
    for (const char* missing : {"010", "10 ", "1", "100000000001'", "%"})
        EXPECT_FALSE(master().find(QString::fromLatin1(missing)).has_value()) << missing;
    EXPECT_TRUE(master().find(QStringLiteral("10")).has_value());
}

TEST_P(GoodsMasterContract, ExchangeStoresTheShownPricesSwappedOnlyWhileTheRecordHoldsThem)
{
    // Prices stored before the exchange, its result, and the prices expected afterwards; the guard
    // is 1030 and 1050 for each case.
    struct Case
    {
        const char* what;
        qint32 stored10, stored9;
        StoreResult result;
        qint32 after10, after9;
    };
    // The grid showed 金額１０ = 1030 (new) and 金額９ = 1050 (old).
    const QList<Case> cases = {
        {"as shown", 1030, 1050, StoreResult::Exchanged, 1050, 1030},
        {"already exchanged", 1050, 1030, StoreResult::Exchanged, 1050, 1030},
        {"changed by someone", 1031, 1050, StoreResult::Failed, 1031, 1050},
        {"one price changed to the other", 1050, 1050, StoreResult::Failed, 1050, 1050},
    };
    for (int i = 0; i < cases.size(); ++i)
        engine().add(QString::number(100000000001LL + i), QString(), cases[i].stored10,
                     cases[i].stored9);
    for (int i = 0; i < cases.size(); ++i) {
        const QString code = QString::number(100000000001LL + i);
        // The first column named holds the new-rate price and the second the old-rate one; the two
        // shown prices follow in that order. A record with 1030 and 1050 becomes 1050 and 1030,
        // and one already so counts as exchanged, so a repeat gives the same result.
        EXPECT_EQ(master().exchangePrices(code, kPrice10, kPrice9, 1030, 1050), cases[i].result)
            << cases[i].what;
        EXPECT_EQ(engine().prices(code), QVariantList({cases[i].after10, cases[i].after9}))
            << cases[i].what;
    }
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000099"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::NotFound);
    // The roles the other way round: 金額９ holds the new-rate price.
    engine().add(QStringLiteral("200000000001"), QString(), 1050, 1030);
    // With the columns swapped, the guard asks for 1030 in 金額９ and 1050 in 金額１０, which is what was
    // just stored.
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("200000000001"), kPrice9, kPrice10, 1030, 1050),
        StoreResult::Exchanged);
    EXPECT_EQ(engine().prices(QStringLiteral("200000000001")), QVariantList({1030, 1050}));
}

TEST_P(GoodsMasterContract, GroupIsStoredWholeOnCommitAndDroppedOnRollback)
{
    engine().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    engine().add(QStringLiteral("100000000002"), QString(), 1031, 1051);
    master().beginGroup();
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);
    // The store reported Exchanged inside the group, yet nothing of it may remain.
    master().rollbackGroup();
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));

    master().beginGroup();
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);
    // A guard that no longer holds fails this store alone.
    EXPECT_EQ(master().exchangePrices(QStringLiteral("100000000002"), kPrice10, kPrice9, 1, 2),
              StoreResult::Failed);
    // The failed store has neither ended the group nor blocked its goods: the right prices still
    // go through.
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000002"), kPrice10, kPrice9, 1031, 1051),
        StoreResult::Exchanged);
    master().commitGroup();
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1050, 1030}));
    EXPECT_EQ(engine().prices(QStringLiteral("100000000002")), QVariantList({1051, 1031}));
}

TEST_P(GoodsMasterContract, ExchangeOfARowAnotherSessionHoldsRaisesLockedThenGoesThrough)
{
    engine().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // Opened before the row is held, so that a lock error comes from the exchange and not from
    // opening.
    master();
    // On its own, and inside a group as an exchange run stores.
    for (const bool inGroup : {false, true}) {
        SCOPED_TRACE(inGroup ? "inside a group" : "on its own");
        engine().holdRow(QStringLiteral("100000000001"));
        // beginGroup() is inside too, so an engine that meets the lock there passes as well.
        const QString message = errorOf([&] {
            if (inGroup)
                master().beginGroup();
            master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050);
        });
        // The group that hit the lock is still to be ended, so that the beginGroup() further down
        // starts a new one.
        if (inGroup)
            master().rollbackGroup();
        EXPECT_TRUE(message.contains(QStringLiteral("ロック"))) << message.toStdString();
        engine().release();
        EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));
    }
    // Once the other session is done, the same exchange (a second F10) goes through.
    master().beginGroup();
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);
    master().commitGroup();
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1050, 1030}));
}

TEST_P(GoodsMasterContract, CheckWritableChangesNothingAndUseBeforeOpeningRaises)
{
    engine().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    master().checkWritable();
    EXPECT_EQ(master().countCodes(kFirst, kLast), 1);
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));

    // The closed master stays in m_master, so the calls below reach it unopened instead of getting
    // a new one.
    master().close();
    EXPECT_FALSE(master().isOpen());
    errorOf([&] { master().countCodes(kFirst, kLast); });
    errorOf([&] { master().walkFrom(kFirst); });
    errorOf([&] { master().exchangePrices(kFirst, kPrice10, kPrice9, 1, 2); });
    master().open();
    EXPECT_EQ(master().countCodes(kFirst, kLast), 1);
}

// The goods master's calls may move to a worker thread: made on one thread, opened on
// another, used on a third and closed on a fourth, one at a time.
TEST_P(GoodsMasterContract, WorksFromAnyThreadOneAtATime)
{
    engine().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    engine().add(QStringLiteral("100000000002"), QString(), 1031, 1051);
    // A master of its own, because master() would open it on this thread.
    const std::unique_ptr<GoodsMaster> goods = engine().makeMaster(kShortWaitMs);
    const auto onThread = [](const std::function<void()>& work) {
        std::thread thread([&] {
            // An exception leaving a thread's function ends the whole program, so the error is
            // turned into a test failure here.
            try {
                work();
            } catch (const AppError& error) {
                ADD_FAILURE() << error.message().toStdString();
            }
        });
        // Joining at once keeps the calls one at a time and lets this thread read walked and
        // stored afterwards.
        thread.join();
    };
    onThread([&] { goods->open(); });
    QStringList walked;
    QList<StoreResult> stored;
    onThread([&] {
        // This walk promises no order, hence the sort before the comparison.
        for (auto walk = goods->walkAnyOrderFrom(kFirst); !walk->atEnd(); walk->next())
            walked.append(walk->current().code);
        stored.append(
            goods->exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050));
        // The second store is in a group, so both ways of storing run on a thread that did not
        // open the master.
        goods->beginGroup();
        stored.append(
            goods->exchangePrices(QStringLiteral("100000000002"), kPrice10, kPrice9, 1031, 1051));
        goods->commitGroup();
    });
    onThread([&] { goods->close(); });
    walked.sort();
    EXPECT_EQ(walked, QStringList({"100000000001", "100000000002"}));
    EXPECT_EQ(stored, QList<StoreResult>({StoreResult::Exchanged, StoreResult::Exchanged}));
    EXPECT_FALSE(goods->isOpen());
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1050, 1030}));
    EXPECT_EQ(engine().prices(QStringLiteral("100000000002")), QVariantList({1051, 1031}));
}

// A group's stores sent together keep what each store alone gives: its own guard, its own
// result, an odd code found, and a goods the shop's trigger refuses failing alone while the
// others are stored. Inside a group (sent as a set where the engine can) and outside one.
TEST_P(GoodsMasterContract, GroupExchangeGivesEachGoodsItsOwnResult)
{
    // The now prices are stored before the run, and the shown ones are what the guard expects. An
    // odd code is made by the engine itself, and a refused goods has its changes turned down.
    struct Case
    {
        const char* what;
        QVariant now10, now9; // none: no such goods
        qint32 shownNew, shownOld;
        StoreResult result;
        QVariant after10, after9;
        bool odd = false;
        bool refused = false;
    };
    const QVariant empty;
    // 金額１０ holds the new-rate price.
    const QList<Case> cases = {
        {"as shown", 1030, 1050, 1030, 1050, StoreResult::Exchanged, 1050, 1030},
        {"already exchanged", 1050, 1030, 1030, 1050, StoreResult::Exchanged, 1050, 1030},
        {"changed by the POS meanwhile", 1031, 1050, 1030, 1050, StoreResult::Failed, 1031, 1050},
        {"no such goods", empty, empty, 1030, 1050, StoreResult::NotFound, empty, empty},
        {"empty 金額１０ shown as 0", empty, 980, 0, 980, StoreResult::Exchanged, 980, 0},
        {"odd code", 700, 720, 700, 720, StoreResult::Exchanged, 720, 700, true},
        {"refused by a trigger", 1030, 1050, 1030, 1050, StoreResult::Failed, 1030, 1050, false,
         true},
        {"after the refused one", 2030, 2050, 2030, 2050, StoreResult::Exchanged, 2050, 2030},
    };
    // Each run has goods of its own, so the stores of one don't disturb the next.
    struct Run
    {
        const char* what;
        bool inGroup;
        bool withRefused;
    };
    const QList<Run> runs = {{"in a group", true, false},
                             {"in a group, one refused", true, true},
                             {"on their own, one refused", false, true}};
    QList<QList<GoodsKey>> keys;
    QStringList refused;
    for (int r = 0; r < runs.size(); ++r) {
        keys.append(QList<GoodsKey>());
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            // Runs are 100 apart: the refused goods, case 6, is 100000000106 in run 1 and
            // 100000000206 in run 2.
            const QString code = QString::number(100000000000LL + r * 100 + i);
            if (c.odd) {
                // The engine gives back the key of the odd code it added; that key has to be kept
                // to find the goods again.
                keys[r].append(engine().addOddCode(r, c.now10, c.now9));
                continue;
            }
            // Added even when no row is, so that keys[r][i] stays in step with cases[i].
            keys[r].append(GoodsKey(code));
            if (c.refused && !runs[r].withRefused)
                continue; // this run goes without it
            if (c.refused)
                refused.append(code);
            // The case without goods is the one with no now9; an empty 金額１０ still gets its row.
            if (!c.now9.isNull())
                engine().add(code, QString(), c.now10, c.now9);
        }
    }
    // Set after the rows of all runs are in, as one list.
    engine().refuseChangesOf(refused);
    for (int r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].what);
        std::vector<ExchangeRequest> requests;
        for (int i = 0; i < cases.size(); ++i) {
            if (!cases[i].refused || runs[r].withRefused)
                requests.push_back({keys[r][i], cases[i].shownNew, cases[i].shownOld});
        }
        // exchangeGroup() is called outside a group as well: the third run expects the same
        // results per goods.
        if (runs[r].inGroup)
            master().beginGroup();
        const std::vector<StoreResult> results =
            master().exchangeGroup(requests, kPrice10, kPrice9);
        if (runs[r].inGroup)
            master().commitGroup();
        ASSERT_EQ(results.size(), requests.size());
        // Results follow requests, not cases. Run 0 has seven of them, so case 7 is found at
        // results[6].
        size_t at = 0;
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            if (c.refused && !runs[r].withRefused)
                continue;
            EXPECT_EQ(results[at++], c.result) << c.what;
            if (c.now9.isNull())
                continue;
            // Looked up by key, which also reaches the odd code; an empty field reads as 0 here,
            // so the engine is asked as well below.
            const std::optional<GoodsPrices> held = master().find(keys[r][i]);
            ASSERT_TRUE(held.has_value()) << c.what;
            EXPECT_EQ(held->price10, c.after10.toInt()) << c.what;
            EXPECT_EQ(held->price9, c.after9.toInt()) << c.what;
            if (!c.odd) { // an empty field stays empty, the other is stored
                EXPECT_EQ(engine().prices(keys[r][i].shown()), QVariantList({c.after10, c.after9}))
                    << c.what;
            }
        }
    }
}

// The restore's group keeps each goods' guard and puts empty fields back empty; the look-up of
// many goods answers each in its order.
TEST_P(GoodsMasterContract, GroupRestoreAndGroupFindAnswerEachGoods)
{
    // Like the single restore's cases, with a missing goods and an odd code added.
    struct Case
    {
        const char* what;
        QVariant now10, now9; // none: no such goods
        std::optional<qint32> backup10, backup9;
        StoreResult result;
        QVariant after10, after9;
        bool odd = false;
    };
    const QVariant empty;
    const std::optional<qint32> none;
    const QList<Case> cases = {
        {"exchanged", 1050, 1030, 1030, 1050, StoreResult::Exchanged, 1030, 1050},
        {"empty 金額１０ exchanged to 0", 1050, 0, none, 1050, StoreResult::Exchanged, empty, 1050},
        {"changed since", 1050, 5, none, 1050, StoreResult::Failed, 1050, 5},
        {"no such goods", empty, empty, 1, 2, StoreResult::NotFound, empty, empty},
        {"odd code", 720, 700, 700, 720, StoreResult::Exchanged, 700, 720, true},
        {"already put back", 1030, 1050, 1030, 1050, StoreResult::Exchanged, 1030, 1050},
    };
    std::vector<GoodsKey> keys;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.odd) {
            keys.push_back(engine().addOddCode(0, c.now10, c.now9));
            continue;
        }
        const QString code = QString::number(100000000001LL + i);
        keys.emplace_back(code);
        if (!c.now9.isNull())
            engine().add(code, QString(), c.now10, c.now9);
    }
    // Before: what each holds, an empty field as 0.
    const std::vector<std::optional<GoodsPrices>> before = master().findGroup(keys);
    ASSERT_EQ(before.size(), keys.size());
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A code with no goods answers nothing, in its own place, so later answers don't shift.
        ASSERT_EQ(before[size_t(i)].has_value(), !c.now9.isNull()) << c.what;
        if (before[size_t(i)]) {
            EXPECT_EQ(before[size_t(i)]->price10, c.now10.toInt()) << c.what;
            EXPECT_EQ(before[size_t(i)]->price9, c.now9.toInt()) << c.what;
        }
    }
    // Includes the code without goods: its NotFound must not stop the others.
    std::vector<RestoreRequest> requests;
    for (int i = 0; i < cases.size(); ++i)
        requests.push_back({keys[size_t(i)], cases[i].backup10, cases[i].backup9});
    master().beginGroup();
    const std::vector<StoreResult> results = master().restoreGroup(requests);
    master().commitGroup();
    ASSERT_EQ(results.size(), requests.size());
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(results[size_t(i)], c.result) << c.what;
        if (!c.now9.isNull() && !c.odd) {
            EXPECT_EQ(engine().prices(keys[size_t(i)].shown()), QVariantList({c.after10, c.after9}))
                << c.what;
        }
    }
    // Index 4 is the odd code's case; it has to follow if the table is reordered.
    const std::optional<GoodsPrices> odd = master().find(keys[4]);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->price10, 700);
    EXPECT_EQ(odd->price9, 720);
    // Asking for no goods gives an empty answer and no error.
    EXPECT_TRUE(master().findGroup({}).empty());
}

// A group the engine refuses as a whole (a row another session holds) raises, as a single
// store does: no goods of it could be stored.
TEST_P(GoodsMasterContract, GroupExchangeOfARowAnotherSessionHoldsRaisesLocked)
{
    engine().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    engine().add(QStringLiteral("100000000002"), QString(), 1030, 1050);
    master();
    // The second goods is the one held, so the first may already have been exchanged in the group
    // when the lock is met; it must be undone.
    engine().holdRow(QStringLiteral("100000000002"));
    const std::vector<ExchangeRequest> requests = {{QStringLiteral("100000000001"), 1030, 1050},
                                                   {QStringLiteral("100000000002"), 1030, 1050}};
    const QString message = errorOf([&] {
        master().beginGroup();
        master().exchangeGroup(requests, kPrice10, kPrice9);
    });
    // Ends the group before the other session lets go, and takes back anything stored before the
    // lock.
    master().rollbackGroup();
    engine().release();
    EXPECT_TRUE(message.contains(QStringLiteral("ロック"))) << message.toStdString();
    EXPECT_EQ(engine().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));
    // Nothing of the failed attempt is left: the same requests, sent again, both go through.
    master().beginGroup();
    EXPECT_EQ(master().exchangeGroup(requests, kPrice10, kPrice9),
              std::vector<StoreResult>({StoreResult::Exchanged, StoreResult::Exchanged}));
    master().commitGroup();
    EXPECT_EQ(engine().prices(QStringLiteral("100000000002")), QVariantList({1050, 1030}));
}
