// The exchange's order: stores in the goods master's storage order, each group's lines and
// journal records in the list's order, the whole log in the list's order on a master stored in
// code order.
#include "job/PriceExchange.h"
#include "GoodsFile.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "RunRecords.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/RunRecord.h"
#include "log/LogOutPut.h"
#include "platform/Cp932.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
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
        bool shuffled; // stored in random code order, else in code order
        bool logLost;  // the log cannot be written: the journal keeps every group's lines
    };
    const Case cases[] = {
        {"random order", true, false},
        {"code order", false, false},
        {"random order, journal", true, true},
        {"code order, journal", false, true},
    };
    constexpr int kGroupStores = 4;
    for (const Case& c : cases) {
        // 23 targets and 6 goods that are none, so the groups of 4 stores end part-way.
        QList<Goods> goods;
        for (int i = 0; i < 29; ++i) {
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
        ASSERT_EQ(state.results.size(), 29) << c.what;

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
            exchange.record = &journal;
            exchange.exchangeTargets();
            EXPECT_EQ(exchange.targetRowCount(), 23) << c.what;
            EXPECT_EQ(exchange.exchangedCount(), 21) << c.what;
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

} // namespace
