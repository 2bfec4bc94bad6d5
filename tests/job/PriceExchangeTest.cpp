// The exchange's order: stores in the goods master's storage order, each group's lines and
// journal records in the list's order, the whole log in the list's order on a master stored in
// code order.
#include "job/PriceExchange.h"
#include "GoodsFile.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "RunRecords.h"
#include "TestFiles.h"
#include "goods/GoodsMaster.h"
#include "goods/SqliteGoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/ExchangeLine.h"
#include "job/RunRecord.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

using Goods = Demo::Goods;

QString exchangedLine(const Goods& g)
{
    return QStringLiteral("商品コード：%1     金額１０：%2     金額９：%3     入れ替え")
        .arg(g.code)
        .arg(g.price9)
        .arg(g.price10);
}

TEST(PriceExchange, StoresInStorageOrderAndWritesEachGroupInListOrder)
{
    struct Case
    {
        const char* what;
        bool shuffled;        // stored in random code order, else in code order
        bool logLost;         // the log cannot be written: the journal keeps every group's lines
        bool recorded = true; // with a run's record (the job always has one)
        int goods = 29;       // 23 targets and 6 goods that are none
        int groupStores = 4;  // so that the groups end part-way
    };
    const Case cases[] = {
        {"random order", true, false},
        {"code order", false, false},
        {"random order, journal", true, true},
        {"code order, journal", false, true},
        {"random order, no run's record", true, false, false},
        // Groups of thousands of rows, put in row order by more than one digit of the sort.
        {"random order, large groups, journal", true, true, true, 6000, 2500},
    };
    for (const Case& c : cases) {
        const int kGroupStores = c.groupStores;
        QList<Goods> goods;
        for (int i = 0; i < c.goods; ++i) {
            const bool target = i % 5 != 2;
            goods.append({QString::number(100000000100LL + i), QStringLiteral("品%1").arg(i),
                          target ? 100 + i : 300, target ? 200 + i : 200});
        }
        if (c.shuffled) {
            std::mt19937 random(11);
            std::shuffle(goods.begin(), goods.end(), random);
        }
        PosFixture pos;
        pos.writeGoods(goods);
        auto master = pos.goodsMaster();
        SearchState state;
        CorrectionSearch(*master, 0, state).run();
        ASSERT_EQ(state.results.size(), c.goods) << c.what;

        // Since the search, the POS changed one target and removed another: their stores fail
        // or find nothing, and their lines stand where the other lines of their group do.
        const QString changed = QStringLiteral("100000000103");
        const QString removed = QStringLiteral("100000000116");
        {
            GoodsFile file(pos.goodsPath());
            file.exec(QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 1 WHERE \"商品コード\" = ?"),
                      {changed});
            file.exec(QStringLiteral("DELETE FROM GOODSMST WHERE \"商品コード\" = ?"), {removed});
        }

        // What the log and the journal must hold: the targets in storage order, cut into groups
        // of four stores, each group in code order.
        QList<Goods> targets;
        for (const Goods& g : goods) {
            if (g.price10 < g.price9)
                targets.append(g);
        }
        QStringList expectedLog;
        QStringList expectedJournal;
        for (qsizetype first = 0; first < targets.size(); first += kGroupStores) {
            QList<Goods> group = targets.mid(first, kGroupStores);
            std::sort(group.begin(), group.end(),
                      [](const Goods& a, const Goods& b) { return a.code < b.code; });
            for (const Goods& g : group) {
                if (g.code == changed) {
                    expectedLog.append(QStringLiteral("商品コード：%1：更新失敗").arg(g.code));
                } else if (g.code == removed) {
                    expectedLog.append(QStringLiteral("商品コード：%1：該当なし").arg(g.code));
                } else {
                    expectedLog.append(exchangedLine(g));
                    expectedJournal.append(exchangedLine(g));
                }
            }
        }
        QStringList inCodeOrder = expectedLog;
        std::sort(inCodeOrder.begin(), inCodeOrder.end());
        // The fixture shows the difference: in random order the groups follow the file, not
        // the list; in code order the whole log is the list's order.
        EXPECT_EQ(expectedLog == inCodeOrder, !c.shuffled) << c.what;

        QTemporaryDir elsewhere;
        const QString logPath =
            c.logLost ? elsewhere.path() + QStringLiteral("/none/Trelvanik.LOG") : pos.logPath();
        LogOutPut log(logPath);
        const LogOutPut::Mark logStart = log.mark();
        const QString folder = pos.installDir() + QStringLiteral("/PendrikBAK/20191001090000");
        ASSERT_TRUE(QDir().mkpath(folder));
        std::vector<int> exchangedRows;
        {
            RunRecords::begin(folder);
            RunRecord journal(folder);
            master->open();
            PriceExchange exchange(state.results, *master, log, state.newPriceField,
                                   state.oldPriceField);
            exchange.caps = {3600 * 1000, kGroupStores}; // the count alone ends the groups
            exchange.record = c.recorded ? &journal : nullptr;
            exchange.exchangeTargets();
            EXPECT_EQ(exchange.targetRowCount(), targets.size()) << c.what;
            EXPECT_EQ(exchange.exchangedCount(), targets.size() - 2) << c.what;
            exchangedRows = exchange.exchangedRows();
            master->close();
        }

        if (c.logLost) {
            EXPECT_TRUE(log.failureSince(logStart).has_value()) << c.what;
            const auto records = RunRecord::unlogged(folder);
            ASSERT_TRUE(records.has_value()) << c.what;
            QStringList journalLines;
            for (const RunRecord::Record& record : *records)
                journalLines.append(Cp932::decode(record.line));
            EXPECT_EQ(journalLines, expectedJournal) << c.what;
        } else {
            EXPECT_EQ(LogLines::messages(pos.logPath()), expectedLog) << c.what;
        }

        // Every target the POS left alone holds its prices exchanged; nothing else changed.
        QList<Goods> expectedGoods;
        for (const Goods& g : goods) {
            if (g.code == removed)
                continue;
            if (g.code == changed)
                expectedGoods.append({g.code, g.name, g.price10, 1});
            else if (g.price10 < g.price9)
                expectedGoods.append({g.code, g.name, g.price9, g.price10});
            else
                expectedGoods.append(g);
        }
        std::sort(expectedGoods.begin(), expectedGoods.end(),
                  [](const Goods& a, const Goods& b) { return a.code < b.code; });
        EXPECT_EQ(pos.readGoods(), expectedGoods) << c.what;

        // The rows exchanged, in row order, as the list marks them.
        std::vector<int> expectedRows;
        for (int row = 0; row < state.results.size(); ++row) {
            const QString code = state.results.code(row);
            if (state.results.isTarget(row) && code != changed && code != removed)
                expectedRows.push_back(row);
        }
        EXPECT_EQ(exchangedRows, expectedRows) << c.what;
    }
}

// A run that an error stops lists, in row order, the rows of the groups that committed and those
// alone: the list marks what the goods master holds and the log says.
TEST(PriceExchange, StoppedRunListsTheRowsOfItsCommittedGroupsInRowOrder)
{
    constexpr int kGoods = 20;
    constexpr int kGroupStores = 4;
    QList<Goods> goods;
    for (int i = 0; i < kGoods; ++i) {
        goods.append(
            {QString::number(100000000200LL + i), QStringLiteral("品%1").arg(i), 100 + i, 200 + i});
    }
    std::mt19937 random(5);
    std::shuffle(goods.begin(), goods.end(), random);
    PosFixture pos;
    pos.writeGoods(goods);
    SearchState state;
    CorrectionSearch(*pos.goodsMaster(), 0, state).run();
    ASSERT_EQ(state.results.targetCount(), kGoods);

    // A short wait for the POS's lock: the group that finds the file taken stops the run.
    SqliteGoodsMaster master(pos.goodsPath(), 20);
    master.open();
    LogOutPut log(pos.logPath());
    GoodsFile posProgram(pos.goodsPath());
    PriceExchange exchange(state.results, master, log, state.newPriceField, state.oldPriceField);
    exchange.caps = {3600 * 1000, kGroupStores}; // the count alone ends the groups
    // Every goods is a target and moves the progress on: after the eighth, two groups have
    // committed and none is open, and the POS takes the file.
    int shown = 0;
    exchange.showProgress = [&](const QString&) {
        if (++shown == 2 * kGroupStores)
            posProgram.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    };
    QString stopped;
    try {
        exchange.exchangeTargets();
    } catch (const AppError& error) {
        stopped = error.message();
    }
    posProgram.exec(QStringLiteral("ROLLBACK"));
    master.close();
    EXPECT_TRUE(stopped.contains(QStringLiteral("ロック"))) << stopped.toStdString();

    std::vector<int> expectedRows;
    for (int read = 0; read < 2 * kGroupStores; ++read)
        expectedRows.push_back(state.results.storageOrderRow(read));
    std::sort(expectedRows.begin(), expectedRows.end());
    EXPECT_FALSE(std::is_sorted(goods.cbegin(), goods.cbegin() + 2 * kGroupStores,
                                [](const Goods& a, const Goods& b) { return a.code < b.code; }))
        << "the fixture must store its first goods out of code order";
    EXPECT_EQ(exchange.exchangedCount(), 2 * kGroupStores);
    EXPECT_EQ(exchange.exchangedRows(), expectedRows);

    // The goods master holds exactly those rows' prices exchanged, and the log names them (each
    // group in the list's order, the groups in the file's).
    QStringList expectedLog;
    for (const int row : expectedRows)
        expectedLog.append(
            exchangedLine({state.results.code(row), QString(), state.results.newPrice(row),
                           state.results.oldPrice(row)}));
    QStringList logged = LogLines::messages(pos.logPath());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, expectedLog);
    for (const Goods& g : pos.readGoods()) {
        int row = 0;
        while (state.results.code(row) != g.code)
            ++row;
        const bool exchanged = std::binary_search(expectedRows.cbegin(), expectedRows.cend(), row);
        EXPECT_EQ(g.price10, exchanged ? state.results.oldPrice(row) : state.results.newPrice(row))
            << g.code.toStdString();
    }
}

// Each goods' line is made from the code's stored bytes into one buffer the whole group shares;
// it must hold the bytes the line of the code's text holds, whatever came before it in the
// buffer and whatever the code holds.
TEST(PriceExchange, LineMadeInASharedBufferFromStoredBytesIsTheLineOfTheCodesText)
{
    struct Case
    {
        const char* what;
        QByteArray code;       // as stored
        QByteArray expectCode; // its CP932 in the line
    };
    QByteArray longCode;
    QByteArray longExpected;
    for (int i = 0; i < 300; ++i) {
        // Past the converter's stretch of 256 characters, with a character CP932 lacks (a
        // surrogate pair in the text) across its end.
        const bool lacking = i == 255;
        longCode.append(lacking ? "\xF0\x9F\x98\x80" : "\xE3\x81\x82"); // 😀 or あ
        longExpected.append(lacking ? "?" : "\x82\xA0");
    }
    const Case cases[] = {
        {"digits", "4901234567894", "4901234567894"},
        {"kana and kanji", "\xE3\x81\x82\xE6\xBC\xA2", "\x82\xA0\x8A\xBF"},
        {"half-width kana", "\xEF\xBD\xB1", "\xB1"},
        {"a character CP932 lacks",
         "A\xF0\x9F\x98\x80"
         "B",
         "A?B"},
        {"bytes that are no UTF-8",
         "1\xFF\xFE"
         "2",
         "1??2"},
        {"a byte-order mark first",
         "\xEF\xBB\xBF"
         "12",
         QByteArray()},
        {"an encoded surrogate",
         "1\xED\xA0\x80"
         "2",
         QByteArray()},
        {"a sequence cut short", "12\xE3\x81", QByteArray()},
        {"control bytes",
         QByteArray("1\r\n\0"
                    "2",
                    5),
         QByteArray("1\r\n\0"
                    "2",
                    5)},
        {"empty", QByteArray(), QByteArray()},
        {"long", longCode, longExpected},
    };
    const ExchangeLine line(QStringLiteral("金額１０"), QStringLiteral("金額９"));
    // A longer line first, so that each case is appended after text it must not reuse.
    QByteArray buffer;
    line.append(buffer, longCode, std::numeric_limits<qint32>::min(), 1234567);
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.code);
        const qsizetype from = buffer.size();
        line.append(buffer, c.code, -5, std::numeric_limits<qint32>::max());
        const QByteArray made = buffer.mid(from);
        const QByteArray expected = line.of(text, -5, std::numeric_limits<qint32>::max());
        EXPECT_EQ(made, expected) << c.what;
        EXPECT_EQ(made, Cp932::encode(QStringLiteral("商品コード：%1     金額１０：-5     金額９："
                                                     "2147483647     入れ替え")
                                          .arg(text)))
            << c.what;
        if (!c.expectCode.isEmpty() || c.code.isEmpty()) {
            EXPECT_EQ(made, Cp932::encode(QStringLiteral("商品コード：")) + c.expectCode +
                                expected.mid(expected.indexOf(
                                    Cp932::encode(QStringLiteral("     金額１０")))))
                << c.what;
        }

        const qsizetype partFrom = buffer.size();
        line.appendCodePart(buffer, c.code);
        EXPECT_EQ(buffer.mid(partFrom), line.codePart(text)) << c.what;
        buffer.resize(from); // the next case where this one began, as a cleared group
    }
}

// A group's records are written from the group's own buffer of lines; each reads as the same
// record written with its line of its own.
TEST(PriceExchange, RecordsWrittenFromTheGroupsBufferAreTheRecordsWithTheirOwnLines)
{
    const ExchangeLine line(QStringLiteral("金額９"), QStringLiteral("金額１０"));
    const std::vector<RunRecord::Record> records = {
        {GoodsKey(QByteArray("100000000001"), GoodsKey::Stored::Text), false, 200, 100, 100, 200,
         line.of(QStringLiteral("100000000001"), 200, 100)},
        {GoodsKey(QByteArray("\xFF\x01", 2), GoodsKey::Stored::RawText, 7), true,
         std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), -1, 0,
         line.of(QString::fromUtf8("\xFF\x01"), 0, -1)},
        {GoodsKey(QByteArray("\0b", 2), GoodsKey::Stored::Blob), true, 0, 0, 0, 0,
         QByteArray(300, 'x')},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString own = dir.path() + QStringLiteral("/a/PendrikBAK/20191001090000");
    const QString shared = dir.path() + QStringLiteral("/b/PendrikBAK/20191001090000");
    for (const QString& folder : {own, shared}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        RunRecords::begin(folder);
    }
    {
        RunRecord journal(own);
        EXPECT_EQ(journal.writeGroup(records), 1);
        EXPECT_EQ(journal.writeGroup(records), 2);
    }
    {
        RunRecord journal(shared);
        StoreGroup::Contents contents;
        for (int group = 1; group <= 2; ++group) {
            contents.clear();
            // Another line before each, so that no record's line starts where the text does.
            contents.lines.add("before", 2);
            for (const RunRecord::Record& r : records) {
                const LogOutPut::Lines::Span span = contents.lines.add(r.line, 0);
                contents.records.push_back(
                    {r.key, r.newIsPrice10, r.price10, r.price9, r.before10, r.before9, span});
            }
            EXPECT_EQ(journal.writeGroup(contents.records, contents.lines.text()), group);
        }
    }
    const auto body = [](const QString& folder) {
        const QByteArray bytes = TestFiles::read(folder + QLatin1Char('/') + RunRecord::kFileName);
        return bytes.mid(bytes.indexOf("\nR ")); // the header names each installation
    };
    EXPECT_EQ(body(shared), body(own));
    std::vector<RunRecord::Record> read;
    ASSERT_TRUE(RunRecord::read(
        shared, RunRecord::Which::Any,
        [&read](const RunRecord::Group&, RunRecord::Record& r) { read.push_back(r); }));
    ASSERT_EQ(read.size(), 2 * records.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], records[i % records.size()]) << i;
}

// An exchange's record names its line instead of holding it (a quarter of the bytes written and
// synced a goods); read back, each holds the very line the exchange logged, for either field
// as the new-rate one and for codes that are no plain text. A held line stays as it is.
TEST(PriceExchange, RecordsNameTheExchangesLineAndReadBackWithIt)
{
    const ExchangeLine newIs10(GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field);
    const ExchangeLine newIs9(GoodsMaster::kPrice9Field, GoodsMaster::kPrice10Field);
    constexpr qint32 kMin = std::numeric_limits<qint32>::min();
    constexpr qint32 kMax = std::numeric_limits<qint32>::max();
    struct Case
    {
        GoodsKey key;
        bool newIsPrice10;
        qint32 price10, price9; // after the exchange
        bool named;             // the line is the exchange's own
    };
    const std::vector<Case> cases = {
        {GoodsKey(QByteArray("100000000001"), GoodsKey::Stored::Text), true, 1050, 1030, true},
        {GoodsKey(QByteArray("100000000002"), GoodsKey::Stored::Text), false, 980, 1000, true},
        {GoodsKey(QByteArray("\xFF\x01 x\n", 5), GoodsKey::Stored::RawText, 7), true, kMax, kMin,
         true},
        {GoodsKey(QByteArray("\0b", 2), GoodsKey::Stored::Blob), false, 0, -1, true},
        {GoodsKey(QByteArray("\x8e\xa4", 2), GoodsKey::Stored::Text), true, 5, 6, false},
    };
    std::vector<RunRecord::Record> expected;
    StoreGroup::Contents contents;
    contents.lines.add("before", 2);
    for (const Case& c : cases) {
        RunRecord::Record r{c.key, c.newIsPrice10, c.price10, c.price9, c.price9, c.price10, {}};
        if (!c.named)
            r.line = "a line of the restore's";
        else if (c.newIsPrice10)
            newIs10.append(r.line, c.key.bytes(), c.price10, c.price9);
        else
            newIs9.append(r.line, c.key.bytes(), c.price9, c.price10);
        const LogOutPut::Lines::Span span = contents.lines.add(r.line, 0);
        contents.records.push_back(
            {r.key, r.newIsPrice10, r.price10, r.price9, r.before10, r.before9, span, c.named});
        expected.push_back(r);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/PendrikBAK/20191001090000");
    ASSERT_TRUE(QDir().mkpath(folder));
    RunRecords::begin(folder);
    {
        RunRecord journal(folder);
        EXPECT_EQ(journal.writeGroup(contents.records, contents.lines.text()), 1);
    }
    const QByteArray bytes = TestFiles::read(folder + QLatin1Char('/') + RunRecord::kFileName);
    EXPECT_TRUE(bytes.startsWith("trelvanik journal 3\n"));
    EXPECT_EQ(bytes.count(" =\n"), 4);
    EXPECT_TRUE(bytes.contains(" " + QByteArray("a line of the restore's").toHex() + "\n"));
    std::vector<RunRecord::Record> read;
    const auto header = RunRecord::read(
        folder, RunRecord::Which::Any,
        [&read](const RunRecord::Group&, RunRecord::Record& r) { read.push_back(r); });
    ASSERT_TRUE(header && *header);
    EXPECT_EQ((*header)->format, 3);
    EXPECT_EQ(read, expected);

    // Only a record of the format that names lines may name one: in an earlier format the
    // mark is a broken record, which ends the reading there.
    QByteArray earlier = bytes;
    earlier.replace("trelvanik journal 3\n", "trelvanik journal 2\n");
    TestFiles::write(folder + QLatin1Char('/') + RunRecord::kFileName, earlier);
    read.clear();
    ASSERT_TRUE(RunRecord::read(
        folder, RunRecord::Which::Any,
        [&read](const RunRecord::Group&, RunRecord::Record& r) { read.push_back(r); }));
    EXPECT_TRUE(read.empty());
}

// Where each store changes a page of its own, the embedded file's cache holds every page of the
// open group until its commit: the group also ends once the goods master holds its bytes.
TEST(PriceExchange, GroupEndsOnceTheGoodsMasterHoldsItsBytes)
{
    constexpr int kGoods = 400; // long names: two or three goods to a page of the file
    QList<Goods> goods;
    for (int i = 0; i < kGoods; ++i) {
        goods.append({QString::number(100000000300LL + i), QString(1500, QLatin1Char('a' + i % 26)),
                      100 + i, 200 + i});
    }
    PosFixture pos;
    pos.writeGoods(goods);
    SearchState state;
    CorrectionSearch(*pos.goodsMaster(), 0, state).run();
    ASSERT_EQ(state.results.targetCount(), kGoods);

    struct Case
    {
        const char* what;
        qint64 bytes;
        bool severalGroups;
    };
    const Case cases[] = {
        {"bytes enough for every page", qint64(1) << 30, false},
        {"bytes for a few dozen pages", 64 * 1024, true},
    };
    for (const Case& c : cases) {
        const QString folder = pos.installDir() + QStringLiteral("/PendrikBAK/2019100109000") +
                               QString::number(c.severalGroups ? 1 : 0);
        ASSERT_TRUE(QDir().mkpath(folder));
        RunRecords::begin(folder);
        SqliteGoodsMaster master(pos.goodsPath());
        master.open();
        LogOutPut log(pos.logPath());
        {
            RunRecord journal(folder);
            PriceExchange exchange(state.results, master, log, state.newPriceField,
                                   state.oldPriceField);
            exchange.caps = {3600 * 1000, 16384, c.bytes, 16}; // neither time nor count ends one
            exchange.record = &journal;
            exchange.exchangeTargets();
            EXPECT_EQ(exchange.exchangedCount(), kGoods) << c.what;
        }
        master.close();
        const QByteArray record = TestFiles::read(folder + QLatin1Char('/') + RunRecord::kFileName);
        const qsizetype groups = record.count("\nE ");
        if (c.severalGroups) {
            EXPECT_GT(groups, 2) << c.what;
            EXPECT_LT(groups, kGoods / 16) << c.what; // never a group a batch
        } else {
            EXPECT_EQ(groups, 1) << c.what;
        }
        // The next case exchanges them back: every goods a target again.
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral(
                      "UPDATE GOODSMST SET \"金額１０\" = \"金額９\", \"金額９\" = \"金額１０\""),
                  {});
    }
}

} // namespace
