// A primary and a streaming standby on loopback, the program connected to both through one
// multi-host connection string: the standby falls behind, the primary stops in the middle of an
// exchange, the standby is promoted, and the program runs again. No goods is left half-exchanged,
// the second run finishes, and every "入れ替え" line of the first run is accounted for: its
// exchange is on the promoted server, or (asynchronous replication lost it) the second run found
// the goods again.
#include "DemoInstallation.h"
#include "LogLines.h"
#include "ServerProcesses.h"
#include "goods/PgClient.h"
#include "goods/PgConnectString.h"
#include "goods/PostgresGoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/PriceExchange.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>

namespace {

using Prices = std::map<QString, std::pair<int, int>>;

constexpr int kGoods = 20000;

// One PostgreSQL cluster in a folder of the test, on a loopback port of its own, trusting
// loopback connections (a throwaway cluster; nothing else can reach it).
class Cluster
{
public:
    Cluster(const QString& folder, quint16 port) : m_folder(folder), m_port(port) {}
    ~Cluster() { stop(QStringLiteral("immediate")); }

    const QString& folder() const { return m_folder; }
    quint16 port() const { return m_port; }
    QString connect() const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=postgres "
                              "connect_timeout=5")
            .arg(m_port);
    }

    // initdb, then the settings of a primary that streams to standbys.
    bool create(QString* output)
    {
        return ServerProcesses::run(ServerProcesses::postgresProgram(QStringLiteral("initdb")),
                                    {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
                                     QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                                     QStringLiteral("-E"), QStringLiteral("UTF8"),
                                     QStringLiteral("--locale=C")},
                                    output) &&
               configure();
    }
    // pg_basebackup of `primary`, set up to stream from it (standby.signal, primary_conninfo).
    bool createStandbyOf(const Cluster& primary, QString* output)
    {
        return ServerProcesses::run(
                   ServerProcesses::postgresProgram(QStringLiteral("pg_basebackup")),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(primary.port()), QStringLiteral("-U"),
                    QStringLiteral("postgres"), QStringLiteral("-D"), dataDir(),
                    QStringLiteral("-R"), QStringLiteral("-X"), QStringLiteral("stream")},
                   output) &&
               configure();
    }
    bool start(QString* output)
    {
        m_running = pgCtl({QStringLiteral("-l"), m_folder + QStringLiteral("/server.log"),
                           QStringLiteral("-w"), QStringLiteral("start")},
                          output);
        return m_running;
    }
    // "immediate": as a crash or a power cut, nothing flushed or sent on the way out.
    void stop(const QString& mode)
    {
        if (m_running)
            pgCtl({QStringLiteral("-m"), mode, QStringLiteral("-w"), QStringLiteral("stop")},
                  nullptr);
        m_running = false;
    }
    bool promote(QString* output)
    {
        return pgCtl({QStringLiteral("-w"), QStringLiteral("promote")}, output);
    }
    QString log() const
    {
        QFile file(m_folder + QStringLiteral("/server.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString dataDir() const { return m_folder + QStringLiteral("/data"); }
    bool pgCtl(const QStringList& arguments, QString* output)
    {
        return ServerProcesses::run(ServerProcesses::postgresProgram(QStringLiteral("pg_ctl")),
                                    QStringList{QStringLiteral("-D"), dataDir()} + arguments,
                                    output);
    }
    bool configure()
    {
        QFile conf(dataDir() + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append))
            return false;
        // Asynchronous streaming (no synchronous_standby_names): a commit is acknowledged once
        // it is on the primary alone. fsync off: a stop here is a process stop, not a power
        // cut, and the test runs faster.
        conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nport = %1\n"
                                  "unix_socket_directories = '%2'\nwal_level = replica\n"
                                  "max_wal_senders = 4\nhot_standby = on\nfsync = off\n")
                       .arg(m_port)
                       .arg(m_folder)
                       .toUtf8());
        return true;
    }

    QString m_folder;
    quint16 m_port;
    bool m_running = false;
};

Prices pricesOn(const QString& connect)
{
    Prices prices;
    Pg::Connection db;
    if (!db.open(PgConnectString::parse(connect).parameters()).message.isEmpty())
        return prices;
    const Pg::Result rows =
        db.run({"SELECT \"商品コード\", \"金額１０\", \"金額９\" FROM \"GOODSMST\""});
    for (int row = 0; row < rows.rowCount(); ++row)
        prices[rows.string(row, 0)] = {rows.string(row, 1).toInt(), rows.string(row, 2).toInt()};
    return prices;
}

// The codes of the "入れ替え" lines among `lines`.
QSet<QString> exchangedCodes(const QStringList& lines)
{
    static const QRegularExpression line(QStringLiteral("^商品コード：(\\S+) .*入れ替え$"));
    QSet<QString> codes;
    for (const QString& text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            codes.insert(match.captured(1));
    }
    return codes;
}

class StandbyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* program : {"initdb", "pg_ctl", "pg_basebackup"}) {
            if (ServerProcesses::postgresProgram(QLatin1String(program)).isEmpty()) {
                if (qgetenv("CI") == "true")
                    FAIL() << program << " is missing (CI=true; scripts/setup installs postgresql)";
                GTEST_SKIP() << program << " is missing: no PostgreSQL binaries under "
                             << "/usr/lib/postgresql/*/bin (Debian package postgresql)";
            }
        }
        ServerProcesses::handToServerUser(m_dir.path());
        m_primary = std::make_unique<Cluster>(m_dir.path() + QStringLiteral("/primary"),
                                              ServerProcesses::freeLoopbackPort());
        m_standby = std::make_unique<Cluster>(m_dir.path() + QStringLiteral("/standby"),
                                              ServerProcesses::freeLoopbackPort());
        for (const Cluster* cluster : {m_primary.get(), m_standby.get()}) {
            QDir().mkpath(cluster->folder());
            ServerProcesses::handToServerUser(cluster->folder());
        }
        QString output;
        ASSERT_TRUE(m_primary->create(&output)) << output.toStdString();
        ASSERT_TRUE(m_primary->start(&output))
            << output.toStdString() << m_primary->log().toStdString();

        Demo::Options options;
        options.goodsCount = kGoods;
        options.allTargets = true;
        m_goods = Demo::makeGoods(options);
        Demo::writeServerGoodsMaster(m_primary->connect(), m_goods);

        ASSERT_TRUE(m_standby->createStandbyOf(*m_primary, &output)) << output.toStdString();
        ASSERT_TRUE(m_standby->start(&output))
            << output.toStdString() << m_standby->log().toStdString();
        // The standby holds the goods before the job starts.
        for (int attempt = 0;
             attempt < 300 && pricesOn(m_standby->connect()).size() != size_t(m_goods.size());
             ++attempt)
            QThread::msleep(100);
        ASSERT_EQ(pricesOn(m_standby->connect()).size(), size_t(m_goods.size()));
        m_before = pricesOn(m_primary->connect());
    }

    // Both servers in one string: libpq takes the first that accepts writes.
    QString programConnect() const
    {
        return QStringLiteral("host=127.0.0.1,127.0.0.1 port=%1,%2 dbname=postgres user=postgres "
                              "target_session_attrs=read-write connect_timeout=5")
            .arg(m_primary->port())
            .arg(m_standby->port());
    }

    bool isTarget(const QString& code) const
    {
        const auto& prices = m_before.at(code);
        return code >= CorrectionSearch::kFirstCode && prices.first < prices.second;
    }

    // A run of the program's search and exchange, as F10 on each window runs them; `whileStoring`
    // is called with the exchange's progress in percent. The AppError that stopped it, if any.
    QString runJob(const std::function<void(qint64)>& whileStoring = {})
    {
        PostgresGoodsMaster goods(programConnect());
        LogOutPut log(m_dir.path() + QStringLiteral("/Trelvanik.LOG"));
        SearchState state;
        try {
            CorrectionSearch search(goods, 0, state);
            search.run();
            goods.open();
            goods.checkWritable();
            PriceExchange exchange(state.results, goods, log, state.newPriceField,
                                   state.oldPriceField);
            exchange.showProgress = [&](const QString& caption) {
                static const QRegularExpression percent(QStringLiteral("(\\d+) %"));
                const QRegularExpressionMatch match = percent.match(caption);
                if (whileStoring && match.hasMatch())
                    whileStoring(match.captured(1).toLongLong());
            };
            exchange.exchangeTargets();
            log.Write(exchange.summaryLine(), 0);
        } catch (const AppError& error) {
            return error.message();
        }
        return QString();
    }

    QStringList logLines() const
    {
        return LogLines::messages(m_dir.path() + QStringLiteral("/Trelvanik.LOG"));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Cluster> m_primary;
    std::unique_ptr<Cluster> m_standby;
    QList<Demo::Goods> m_goods;
    Prices m_before;
};

// The standby stops receiving the primary's changes, as when replication lags behind: what the
// primary commits from now on, the standby never gets.
void cutReplication(const Cluster& standby)
{
    Pg::Connection db;
    ASSERT_TRUE(db.open(PgConnectString::parse(standby.connect()).parameters()).message.isEmpty());
    for (const char* sql : {"ALTER SYSTEM SET primary_conninfo = ''", "SELECT pg_reload_conf()"}) {
        const Pg::Result result = db.run({sql});
        ASSERT_TRUE(result.ok()) << sql << ": " << result.error().message.toStdString();
    }
}

TEST_F(StandbyTest, ThePrimaryStopsMidExchangeThePromotedStandbyFinishesTheJob)
{
    // The first run: the standby falls behind after a sixth of the goods (asynchronous
    // replication lagging), and the primary goes away, as in a crash, after a third.
    bool cut = false;
    const QString stopped = runJob([this, &cut](qint64 percent) {
        if (percent >= 15 && !cut) {
            cutReplication(*m_standby);
            cut = true;
        }
        if (percent >= 30)
            m_primary->stop(QStringLiteral("immediate"));
    });
    EXPECT_TRUE(stopped.contains(QStringLiteral("接続が切れました"))) << stopped.toStdString();
    const QStringList firstLines = logLines();
    const QSet<QString> firstLogged = exchangedCodes(firstLines);
    EXPECT_GT(firstLogged.size(), 0);
    EXPECT_LT(firstLogged.size(), kGoods);

    QString output;
    ASSERT_TRUE(m_standby->promote(&output)) << output.toStdString();

    // On the promoted standby no goods has one price changed without the other.
    const Prices promoted = pricesOn(m_standby->connect());
    ASSERT_EQ(promoted.size(), m_before.size());
    QSet<QString> onStandby;
    for (const auto& [code, prices] : promoted) {
        const auto& before = m_before.at(code);
        const std::pair exchanged{before.second, before.first};
        EXPECT_TRUE(prices == before || prices == exchanged) << code.toStdString();
        if (prices == exchanged && prices != before)
            onStandby.insert(code);
    }

    // The second run, through the same connection string, reaches the promoted standby and
    // finishes.
    EXPECT_EQ(runJob(), QString());
    const QStringList secondLines = logLines().mid(firstLines.size());
    const QSet<QString> secondLogged = exchangedCodes(secondLines);
    EXPECT_TRUE(secondLines.last().contains(QStringLiteral("件補正")))
        << secondLines.join(u'\n').toStdString();

    const Prices after = pricesOn(m_standby->connect());
    for (const auto& [code, prices] : m_before) {
        if (isTarget(code))
            EXPECT_EQ(after.at(code), std::pair(prices.second, prices.first)) << code.toStdString();
        else
            EXPECT_EQ(after.at(code), prices) << code.toStdString();
    }
    // Every line of the first run names an exchange the promoted standby had, or one the
    // second run made again; the second run made only what the standby lacked.
    QSet<QString> lost;
    for (const QString& code : firstLogged) {
        if (!onStandby.contains(code)) {
            lost.insert(code);
            EXPECT_TRUE(secondLogged.contains(code)) << code.toStdString();
        }
    }
    EXPECT_FALSE(secondLogged.intersects(onStandby));
    // The lag lost some: lines that name exchanges the promoted standby did not have.
    EXPECT_GT(lost.size(), 0);
    EXPECT_EQ(
        QSet<QString>(onStandby).unite(secondLogged).size(),
        qsizetype(std::count_if(m_before.cbegin(), m_before.cend(),
                                [this](const auto& goods) { return isTarget(goods.first); })));
    std::cout << "first run: " << firstLogged.size() << " lines, " << onStandby.size()
              << " exchanges on the promoted standby, " << lost.size()
              << " lines whose exchange the standby never got; second run: " << secondLogged.size()
              << " lines\n";
}

} // namespace
