// The whole job through the windows with the goods master on a PostgreSQL server, the program
// connected as the least-privilege role: search, review, backup with the server's snapshot,
// exchange, end; a second F10 that finishes a run a locked row stopped; and the job and the
// restore through a transaction-pooling pgbouncer that other clients keep busy.
#include "DemoInstallation.h"
#include "LogLines.h"
#include "PgServer.h"
#include "PosFixture.h"
#include "Program.h"
#include "ScriptedDialogs.h"
#include "ServerProcesses.h"
#include "goods/PgClient.h"
#include "goods/PgConnectString.h"
#include "goods/PostgresGoodsMaster.h"
#include "platform/Clock.h"
#include "restore/RestoreCommand.h"
#include "review/ResultGridModel.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    EXPECT_TRUE(runWholeJob([this] { EXPECT_EQ(Durmamain->targetCount(), m_targets); }));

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

// --- Through a connection pooler ---

// pgbouncer in transaction pooling mode in front of the test server, on a loopback port of its
// own, with a list of users and a configuration this test writes: a client's transaction runs
// on whichever server session the pool has free, so a session-level setting or a named
// prepared statement of one client meets the others.
class PgBouncer
{
public:
    // `schema`: the search_path of the pool's server sessions (a pooler passes no `options`).
    PgBouncer(const QString& program, const QString& schema)
        : m_port(ServerProcesses::freeLoopbackPort())
    {
        const QString host = qEnvironmentVariableIsSet("PGHOST")
                                 ? QString::fromLocal8Bit(qgetenv("PGHOST"))
                                 : QStringLiteral("localhost");
        const QString port = qEnvironmentVariableIsSet("PGPORT")
                                 ? QString::fromLocal8Bit(qgetenv("PGPORT"))
                                 : QStringLiteral("5432");
        const QString folder = m_dir.path();
        writeText(
            folder + QStringLiteral("/users.txt"),
            QStringLiteral("\"%1\" \"%2\"\n").arg(PgServer::kClerk, PgServer::kClerkPassword));
        writeText(folder + QStringLiteral("/pgbouncer.ini"),
                  QStringLiteral("[databases]\n"
                                 "%1 = host=%2 port=%3 dbname=%4 connect_query='SET search_path "
                                 "= %5'\n"
                                 "[pgbouncer]\n"
                                 "listen_addr = 127.0.0.1\n"
                                 "listen_port = %6\n"
                                 "unix_socket_dir =\n"
                                 "auth_type = scram-sha-256\n"
                                 "auth_file = %7/users.txt\n"
                                 "pool_mode = transaction\n"
                                 "default_pool_size = 2\n"
                                 "max_client_conn = 50\n"
                                 "logfile = %7/pgbouncer.log\n")
                      .arg(kPool, host, port, PgServer::kDatabase, schema)
                      .arg(m_port)
                      .arg(folder));
        ServerProcesses::handToServerUser(folder);
        m_process = ServerProcesses::start(program, {folder + QStringLiteral("/pgbouncer.ini")});
        // Up once it lets a client in.
        for (int attempt = 0; attempt < 100 && !m_ready; ++attempt) {
            Pg::Connection probe;
            m_ready =
                probe.open(PgConnectString::parse(clerkConnect()).parameters()).message.isEmpty();
            if (!m_ready)
                QThread::msleep(100);
        }
    }
    ~PgBouncer()
    {
        if (m_process) {
            m_process->terminate();
            if (!m_process->waitForFinished(10000))
                m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    bool isReady() const { return m_ready; }
    QString log() const
    {
        QFile file(m_dir.path() + QStringLiteral("/pgbouncer.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                              : QString::fromLocal8Bit(m_process->readAll());
    }
    // The clerk's connection through the pool; the password comes from the password file.
    QString clerkConnect() const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 connect_timeout=10")
            .arg(m_port)
            .arg(kPool, PgServer::kClerk);
    }

private:
    static inline const QString kPool = QStringLiteral("trelvanik_pool");

    static void writeText(const QString& path, const QString& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
    quint16 m_port;
    std::unique_ptr<QProcess> m_process;
    bool m_ready = false;
};

// Other programs on the same pool, each in short transactions that read the lock_timeout
// their session has and the statements prepared in it: never set or prepared by them, so they
// must stay the server's "0" and none whoever ran on the server session before.
class BusyClients
{
public:
    BusyClients(const QString& connect, int count)
    {
        const auto parameters = PgConnectString::parse(connect).parameters();
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, parameters] { work(parameters); });
    }
    ~BusyClients() { stop(); }

    void stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

    std::atomic<int> transactions{0};
    std::atomic<int> failures{0};
    // Transactions in which a client saw a lock_timeout or a prepared statement that was not its
    // own ("lock_timeout count"), and the first one.
    std::atomic<int> foreignSettings{0};
    QString firstForeignSetting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_firstForeign;
    }
    QString lastFailure() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lastFailure;
    }

private:
    void work(const QList<QPair<QByteArray, QByteArray>>& parameters)
    {
        Pg::Connection connection;
        const Pg::Error opened = connection.open(parameters);
        if (!opened.message.isEmpty()) {
            fail(opened.message);
            return;
        }
        while (!m_stop) {
            std::vector<Pg::Result> results = connection.runTogether(
                {{"BEGIN"},
                 {"SELECT current_setting('lock_timeout') || ' ' || "
                  "(SELECT count(*) FROM pg_prepared_statements)"},
                 {"SELECT count(*) FROM \"GOODSMST\" WHERE \"商品コード\" >= '5'"},
                 {"COMMIT"}});
            bool ok = true;
            for (const Pg::Result& result : results)
                ok = ok && result.ok();
            if (!ok) {
                for (const Pg::Result& result : results) {
                    if (!result.ok()) {
                        fail(result.error().message);
                        break;
                    }
                }
                if (connection.transactionStatus() != 0 /* PQTRANS_IDLE */)
                    connection.run({"ROLLBACK"});
                continue;
            }
            const QString setting = results[1].string(0, 0);
            if (setting != QLatin1String("0 0") && foreignSettings++ == 0) {
                const std::lock_guard lock(m_mutex);
                m_firstForeign = setting;
            }
            ++transactions;
        }
    }
    void fail(const QString& message)
    {
        ++failures;
        const std::lock_guard lock(m_mutex);
        m_lastFailure = message;
    }

    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QString m_firstForeign;
    QString m_lastFailure;
};

class PooledServerJob : public ServerJob
{
protected:
    void SetUp() override
    {
        ServerJob::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString program = ServerProcesses::findProgram(QStringLiteral("pgbouncer"));
        if (program.isEmpty()) {
            if (PgServer::mustFailWithoutServer())
                FAIL() << "pgbouncer is not installed (CI=true; scripts/setup installs it)";
            GTEST_SKIP() << "pgbouncer is not installed (Debian package pgbouncer, which "
                            "scripts/setup installs)";
        }
        m_pool = std::make_unique<PgBouncer>(program, m_server->schema());
        ASSERT_TRUE(m_pool->isReady()) << m_pool->log().toStdString();
        // The program goes through the pool.
        const QString regPath = m_install + QStringLiteral("/hklm.reg");
        Demo::writeRegistryFile(regPath, m_install, m_pool->clerkConnect());
    }
    void TearDown() override
    {
        m_pool.reset();
        ServerJob::TearDown();
    }

    int restore(const QStringList& arguments, QString* output)
    {
        QString nothing;
        QTextStream in(&nothing);
        QTextStream out(output);
        QString errors;
        QTextStream err(&errors);
        RestoreCommand command(in, out, err);
        const int code = command.run(QStringList{QStringLiteral("trelvanik-restore")} + arguments);
        out.flush();
        err.flush();
        *output += errors;
        return code;
    }

    std::unique_ptr<PgBouncer> m_pool;
};

TEST_F(PooledServerJob, SearchExchangeAndRestoreGoThroughATransactionPoolLeavingOthersTheirSettings)
{
    ASSERT_GT(m_targets, 0);
    BusyClients others(m_pool->clerkConnect(), 4);
    EXPECT_TRUE(runWholeJob([this] { EXPECT_EQ(Durmamain->targetCount(), m_targets); }));
    expectTargetsExchangedAndTheRestAsBefore();
    const Prices exchanged = serverPrices(*m_server, m_goods);

    // The restore of that run, looked at several times and then done, while the others go on.
    const QString stamp = QStringLiteral("20191001000005");
    for (int i = 0; i < 4; ++i) {
        QString output;
        EXPECT_EQ(restore({QStringLiteral("--dry-run"), stamp}, &output), RestoreCommand::kAllDone)
            << output.toStdString();
    }
    EXPECT_EQ(serverPrices(*m_server, m_goods), exchanged);
    // The restore backs the goods master up first, into a folder of a later second.
    Clock::setFixed(QDateTime(QDate(2019, 10, 1), QTime(0, 0, 6)));
    QString output;
    EXPECT_EQ(restore({QStringLiteral("--yes"), stamp}, &output), RestoreCommand::kAllDone)
        << output.toStdString();
    EXPECT_EQ(serverPrices(*m_server, m_goods), m_before);

    // The pool still serves the program once the load has gone.
    others.stop();
    PostgresGoodsMaster again(m_pool->clerkConnect());
    again.open();
    EXPECT_EQ(again.countCodes(QStringLiteral("100000000000"), QStringLiteral("999999999999")),
              300);
    again.close();

    EXPECT_GT(others.transactions.load(), 50);
    EXPECT_EQ(others.failures.load(), 0) << others.lastFailure().toStdString();
    EXPECT_EQ(others.foreignSettings.load(), 0)
        << "other clients saw lock_timeout and prepared statements "
        << others.firstForeignSetting().toStdString();

    const QStringList lines = LogLines::messages(m_install + QStringLiteral("/Trelvanik.LOG"));
    const auto goodsLines = [&lines](const QString& tail) {
        return std::count_if(lines.cbegin(), lines.cend(), [&tail](const QString& line) {
            return line.startsWith(QStringLiteral("商品コード：")) && line.endsWith(tail);
        });
    };
    EXPECT_EQ(goodsLines(QStringLiteral("入れ替え")), m_targets) << lines.join(u'\n').toStdString();
    EXPECT_EQ(goodsLines(QStringLiteral("戻し")), m_targets) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("%1件復元").arg(m_targets));
}

} // namespace
