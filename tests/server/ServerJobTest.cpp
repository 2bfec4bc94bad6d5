// The whole job through the windows with the goods master on a PostgreSQL server, the program
// connected as the least-privilege role: search, review, backup with the server's snapshot,
// exchange, end; and a second F10 that finishes a run a locked row stopped.
#include "DemoInstallation.h"
#include "LogLines.h"
#include "PgServer.h"
#include "PosFixture.h"
#include "Program.h"
#include "ScriptedDialogs.h"
#include "goods/PostgresGoodsMaster.h"
#include "platform/Clock.h"
#include "review/ResultGridModel.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using Prices = std::map<QString, std::pair<int, int>>;

Prices serverPrices(PgServer& server, const QList<Demo::Goods>& goods)
{
    Prices prices;
    for (const Demo::Goods& g : goods) {
        const QVariantList stored = server.prices(g.code);
        prices[g.code] = {stored.value(0).toInt(), stored.value(1).toInt()};
    }
    return prices;
}

Prices snapshotPrices(const QString& path)
{
    Prices prices;
    for (const Demo::Goods& g : PosFixture::readGoods(path))
        prices[g.code] = {g.price10, g.price9};
    return prices;
}

class ServerJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_server = std::make_unique<PgServer>();
        m_install = m_dir.path() + QStringLiteral("/demo");
        Demo::Options options;
        options.goodsCount = 300;
        options.targetPercent = 5;
        options.randomOrder = true;
        options.serverConnect = m_server->adminConnect();
        Demo::createInstallation(m_install, options);
        m_goods = Demo::makeGoods(options);
        m_server->grantClerk();
        // The program connects as the clerk, who may read the table and write two columns.
        const QString regPath = m_install + QStringLiteral("/hklm.reg");
        Demo::writeRegistryFile(regPath, m_install, m_server->clerkConnect());
        qputenv("TRELVANIK_HKLM", QFile::encodeName(regPath));
        Clock::setFixed(QDateTime(QDate(2019, 10, 1), QTime(0, 0, 5)));
        m_before = serverPrices(*m_server, m_goods);
        for (const auto& [code, prices] : m_before)
            if (isTarget(code))
                ++m_targets;
    }
    void TearDown() override
    {
        qunsetenv("TRELVANIK_HKLM");
        Clock::setFixed(std::nullopt);
        m_server.reset();
    }

    bool isTarget(const QString& code) const
    {
        const auto& prices = m_before.at(code);
        return code >= QStringLiteral("100000000000") && prices.first < prices.second;
    }

    // Every target holds its prices exchanged on the server, every other goods its own.
    void expectTargetsExchangedAndTheRestAsBefore() const
    {
        const Prices after = serverPrices(*m_server, m_goods);
        for (const auto& [code, prices] : m_before) {
            const std::pair<int, int> expected =
                isTarget(code) ? std::pair{prices.second, prices.first} : prices;
            EXPECT_EQ(after.at(code), expected) << code.toStdString();
        }
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_server;
    QString m_install;
    QList<Demo::Goods> m_goods;
    Prices m_before;
    int m_targets = 0;
};

TEST_F(ServerJob, SearchReviewBackupExchangeAndEndOnTheServer)
{
    ASSERT_GT(m_targets, 0);
    {
        ScriptedDialogs dialogs;
        Program program;
        Program::whenListShown([&] {
            EXPECT_EQ(Durmamain->targetCount(), m_targets);
            dialogs
                .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                        DialogAnswer::Yes)
                .expect(QStringLiteral("入れ替え終了しました"));
            QTest::keyClick(frmList->stg(), Qt::Key_F10);
            QTest::keyClick(frmList->stg(), Qt::Key_F1);
        });
        Program::pressF10OnMainWindow();
        EXPECT_TRUE(program.ended);
    }

    expectTargetsExchangedAndTheRestAsBefore();

    // The backup holds the server's table as it was before the exchange.
    const QString backup = m_install + QStringLiteral("/PendrikBAK/20191001000005");
    EXPECT_EQ(snapshotPrices(backup + QLatin1Char('/') + PostgresGoodsMaster::kSnapshotFileName),
              m_before);
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral("/GOODSMENU.DB")));

    const QStringList lines = LogLines::messages(m_install + QStringLiteral("/Trelvanik.LOG"));
    ASSERT_EQ(lines.size(), m_targets + 6);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{QStringLiteral("起動"), QStringLiteral("検索開始"),
                                            QStringLiteral("バックアップ開始     ") + backup,
                                            QStringLiteral("バックアップ終了")}));
    EXPECT_EQ(
        lines[4 + m_targets],
        QStringLiteral("%1件補正  金額１０より金額９の方が大きい価格を入れ替え").arg(m_targets));
    EXPECT_EQ(lines.last(), QStringLiteral("終了"));
}

TEST_F(ServerJob, ALockedRowStopsTheRunWithTheErrorBoxAndASecondF10FinishesIt)
{
    ASSERT_GT(m_targets, 1);
    QString lastTarget;
    for (const auto& [code, prices] : m_before)
        if (isTarget(code))
            lastTarget = code;
    {
        ScriptedDialogs dialogs;
        Program program;
        Program::whenListShown([&] {
            // Another program holds the last target's row while the first F10 runs.
            m_server->execOther(QStringLiteral("BEGIN"));
            m_server->execOther(
                QStringLiteral("SELECT 1 FROM \"GOODSMST\" WHERE \"商品コード\" = ? "
                               "FOR UPDATE"),
                {lastTarget});
            dialogs
                .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                        DialogAnswer::Yes)
                .expectContaining(QStringLiteral("ロック"));
            QTest::keyClick(frmList->stg(), Qt::Key_F10);
            EXPECT_EQ(m_server->prices(lastTarget), QVariantList({m_before.at(lastTarget).first,
                                                                  m_before.at(lastTarget).second}));
            m_server->execOther(QStringLiteral("COMMIT"));
            Clock::setFixed(
                QDateTime(QDate(2019, 10, 1), QTime(0, 1, 0))); // a backup folder of its own

            dialogs
                .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                        DialogAnswer::Yes)
                .expect(QStringLiteral("入れ替え終了しました"));
            QTest::keyClick(frmList->stg(), Qt::Key_F10);
            QTest::keyClick(frmList->stg(), Qt::Key_F1);
        });
        Program::pressF10OnMainWindow();
        EXPECT_TRUE(program.ended);
    }
    expectTargetsExchangedAndTheRestAsBefore();
}

TEST_F(ServerJob, ARoleThatCanNoLongerReadTheWholeTableChangesNothing)
{
    {
        ScriptedDialogs dialogs;
        Program program;
        Program::whenListShown([&] {
            // After the search the role loses the right to read the table whole, which the
            // snapshot of the backup needs: the run stops before any backup or change.
            m_server->exec(
                QStringLiteral("REVOKE SELECT ON \"GOODSMST\" FROM %1").arg(PgServer::kClerk));
            m_server->exec(QStringLiteral("GRANT SELECT (\"商品コード\", \"商品名\", \"金額１０\", "
                                          "\"金額９\") ON \"GOODSMST\" TO %1")
                               .arg(PgServer::kClerk));
            dialogs
                .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                        DialogAnswer::Yes)
                .expectContaining(QStringLiteral("SELECT 権限がありません"))
                .expect(QStringLiteral("入れ替えずに終了しますか？"), DialogAnswer::Yes);
            QTest::keyClick(frmList->stg(), Qt::Key_F10);
            QTest::keyClick(frmList->stg(), Qt::Key_F1);
        });
        Program::pressF10OnMainWindow();
        EXPECT_TRUE(program.ended);
    }
    EXPECT_EQ(serverPrices(*m_server, m_goods), m_before);
    EXPECT_FALSE(QFileInfo::exists(m_install + QStringLiteral("/PendrikBAK/20191001000005")));
    const QStringList lines = LogLines::messages(m_install + QStringLiteral("/Trelvanik.LOG"));
    const bool stopLogged = std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("SELECT 権限"));
    });
    EXPECT_TRUE(stopLogged) << lines.join(u'\n').toStdString();
}

} // namespace
