// The goods master on a PostgreSQL server, in the cases only a server has: the alias in the
// registry, connection strings and their passwords, grants, the lock wait, a lost connection,
// a store the server refuses inside a group, and the backup snapshot.
#include "goods/PostgresGoodsMaster.h"
#include "DemoInstallation.h"
#include "GoodsFile.h"
#include "PgServer.h"
#include "RegFixture.h"
#include "goods/GoodsAlias.h"
#include "goods/PgConnectString.h"
#include "goods/SqliteGoodsMaster.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include "GoodsMasterTesting.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <functional>

namespace {

using namespace GoodsMasterTesting;
// Tests how the goods master is chosen and how its PostgreSQL engine behaves where a server has a
// say. AliasTest writes a registry file and looks at the engine or error that comes of it, and the
// connection string test works on parsed text alone. ServerTest gives each test its own schema:
// the administrator sets up tables, rows and grants, the goods master acts as the clerk, and the
// administrator reads the result back. This password is planted in connection strings so that
// messages can be searched for it.
const QString kSecret = QStringLiteral("Sup3r-Secret-pw");

// --- The alias in the registry file (no server needed) ---

class AliasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reg = m_dir.path() + QStringLiteral("/hklm.reg");
        qputenv("TRELVANIK_HKLM", QFile::encodeName(m_reg));
    }
    // The file goes with m_dir, so the variable must not outlast the test.
    void TearDown() override { qunsetenv("TRELVANIK_HKLM"); }

    void writeAlias(const QStringList& values)
    {
        QStringList lines = {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                             QStringLiteral("\"INSTALLDIR\"=\"/pos\""), QString()};
        // Without values the section itself is left out, as in an installation where no alias was
        // ever set up.
        if (!values.isEmpty())
            lines.append(
                QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvanik\\Aliases\\VORDA]"));
        lines.append(values);
        RegFixture::writeVersion5(m_reg, lines);
    }

    QTemporaryDir m_dir;
    QString m_reg;
};

// The goods master the registry file names for the alias, over `dataDir`.
std::unique_ptr<GoodsMaster> aliasIn(const QString& dataDir)
{
    // Only the data folder is replaced, so the driver, connection and table still come from the
    // registry file.
    Installation installation = Installation::read();
    installation.dataDir = dataDir;
    return goodsMasterFor(installation);
}

TEST_F(AliasTest, RegistryKeyChoosesTheEngine)
{
    struct Case
    {
        QStringList values;
        // False expects the SQLite file in the data folder, and `shown` is then not looked at.
        bool server;
        QString shown; // the server's name in messages
    };
    // No alias and SQLITE in either letter case give the file, even with a CONNECT beside it.
    // Without TABLE the server's table is GOODSMST. The shown name lists keywords in one order,
    // user before dbname before host, whether the string was written as pairs or as a URI.
    const QList<Case> cases = {
        {{}, false, {}},
        {{QStringLiteral("\"DRIVER\"=\"SQLITE\"")}, false, {}},
        {{QStringLiteral("\"DRIVER\"=\"sqlite\""), QStringLiteral("\"CONNECT\"=\"service=pos\"")},
         false,
         {}},
        {{QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""),
          QStringLiteral("\"CONNECT\"=\"service=pos\"")},
         true,
         QStringLiteral("service=pos の表 GOODSMST")},
        {{QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""),
          QStringLiteral("\"CONNECT\"=\"host=hq dbname=pos user=trelvanik sslmode=verify-full\""),
          QStringLiteral("\"TABLE\"=\"goods master\"")},
         true,
         QStringLiteral("user=trelvanik dbname=pos host=hq sslmode=verify-full の表 goods master")},
        {{QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""),
          QStringLiteral("\"CONNECT\"=\"postgresql://trelvanik@hq:5433/pos?sslmode=require\"")},
         true,
         QStringLiteral(
             "user=trelvanik dbname=pos host=hq port=5433 sslmode=require の表 GOODSMST")},
    };
    for (const Case& c : cases) {
        writeAlias(c.values);
        auto goods = aliasIn(m_dir.path());
        // The factory returns the base class, so the concrete type is what tells which engine it
        // chose.
        auto* server = dynamic_cast<PostgresGoodsMaster*>(goods.get());
        auto* file = dynamic_cast<SqliteGoodsMaster*>(goods.get());
        EXPECT_EQ(server != nullptr, c.server) << c.values.join(u' ').toStdString();
        if (server)
            EXPECT_EQ(server->shownName(), c.shown) << server->shownName().toStdString();
        else
            EXPECT_EQ(file->path(), m_dir.path() + QStringLiteral("/GOODSMST.DB"));
    }
}

TEST_F(AliasTest, UnknownDriverOrUnreadableConnectionStringRaises)
{
    // The message has to repeat the driver's name, so that the reader sees which value was not
    // understood.
    writeAlias({QStringLiteral("\"DRIVER\"=\"ORACLE\"")});
    const QString driver = errorOf([&] { aliasIn(QStringLiteral("/d")); });
    EXPECT_TRUE(driver.contains(QStringLiteral("ORACLE"))) << driver.toStdString();

    // Each text fails to parse at a different point with the password in it, where an error
    // quoting the text would give the password away.
    const QStringList unreadable = {
        QStringLiteral("host=hq password='") + kSecret, // unterminated quote
        QStringLiteral("host=hq passwrd=") + kSecret,   // unknown keyword
        QStringLiteral("postgresql://u:") + kSecret + QStringLiteral("@hq/pos?bad=1"),
    };
    for (const QString& connect : unreadable) {
        writeAlias({QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""),
                    QStringLiteral("\"CONNECT\"=") + RegFixture::quoted(connect)});
        // The message names the registry value to correct but must not repeat what it holds.
        const QString message = errorOf([&] { aliasIn(QStringLiteral("/d")); });
        EXPECT_TRUE(message.contains(QStringLiteral("CONNECT"))) << message.toStdString();
        EXPECT_FALSE(message.contains(kSecret)) << message.toStdString();
    }
}

// The pairs libpq gets, as a map (the last value of a keyword wins, as in libpq).
QMap<QByteArray, QByteArray> parametersOf(const PgConnectString& connect)
{
    QMap<QByteArray, QByteArray> map;
    for (const auto& [keyword, value] : connect.parameters())
        map.insert(keyword, value);
    return map;
}

TEST(PgConnectStringTest, ParametersKeepEveryValueAndShownDropsThePassword)
{
    // In the URI %20 is an escaped space, so the name is "shop 1", and shown() has to put quotes
    // round it.
    const PgConnectString uri =
        PgConnectString::parse(QStringLiteral("postgresql://clerk:") + kSecret +
                               QStringLiteral("@hq/pos?application_name=shop%201"));
    EXPECT_EQ(uri.shown(),
              QStringLiteral("user=clerk dbname=pos host=hq application_name='shop 1'"))
        << uri.shown().toStdString();
    EXPECT_EQ(parametersOf(uri).value("password"), kSecret.toUtf8());
    EXPECT_EQ(parametersOf(uri).value("application_name"), QByteArray("shop 1"));
    // The fallback name is added only when the string gives no application_name; the next string
    // gives none and gets "trelvanik".
    EXPECT_FALSE(parametersOf(uri).contains("fallback_application_name"));
    EXPECT_TRUE(uri.holdsSecret());
    EXPECT_EQ(uri.value(QStringLiteral("host")), QStringLiteral("hq"));

    // Quotes, backslashes and semicolons reach libpq as they were written.
    const PgConnectString quotes = PgConnectString::parse(
        QStringLiteral("dbname='it\\'s' options='-c a=\\\\b' password=a;b client_encoding=SJIS"));
    // In libpq's order of keywords.
    EXPECT_EQ(quotes.shown(),
              QStringLiteral("dbname='it\\'s' client_encoding=SJIS options='-c a=\\\\b'"));
    // The C++ literal doubles each backslash once more: libpq's text has it\'s and a=\\b, which
    // mean it's and a=\b. shown() escapes them again, while the parameters hold the bare values.
    // The semicolon in a;b separates nothing.
    const QMap<QByteArray, QByteArray> parameters = parametersOf(quotes);
    EXPECT_EQ(parameters.value("dbname"), QByteArray("it's"));
    EXPECT_EQ(parameters.value("options"), QByteArray("-c a=\\b"));
    EXPECT_EQ(parameters.value("password"), QByteArray("a;b"));
    EXPECT_EQ(parameters.value("fallback_application_name"), QByteArray("trelvanik"));
    // Every text is read and bound as UTF-8, whatever the string asks for.
    EXPECT_EQ(parameters.value("client_encoding"), QByteArray("UTF8"));
    // An empty string is valid and leaves every setting to libpq's defaults, so there is nothing
    // to show.
    EXPECT_TRUE(PgConnectString::parse(QString()).shown().isEmpty());

    // Several hosts, as for a primary and its standby: libpq tries them in order.
    const PgConnectString standby = PgConnectString::parse(
        QStringLiteral("host=a,b port=5432,5433 target_session_attrs=read-write dbname=pos"));
    // The lists stay whole in one value each, since libpq itself pairs the first host with the
    // first port and so on.
    EXPECT_EQ(parametersOf(standby).value("host"), QByteArray("a,b"));
    EXPECT_EQ(parametersOf(standby).value("port"), QByteArray("5432,5433"));
    EXPECT_EQ(parametersOf(standby).value("target_session_attrs"), QByteArray("read-write"));
}

// --- On a server ---

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // On a skip or failure this returns from SetUp() with m_server still null. gtest then
        // leaves out the test's body but still calls TearDown(), where resetting null pointers
        // does nothing.
        REQUIRE_PG_SERVER();
        m_server = std::make_unique<PgServer>();
    }
    void TearDown() override
    {
        // The clerk's session goes first, since locks it still held would make dropping the schema
        // wait.
        m_master.reset();
        m_server.reset();
    }

    PgServer& server() { return *m_server; }
    // Connects on the first call and returns the same object afterwards, so `waitMs` counts only
    // on that first call. A connection that is lost later is not reopened here: the test has to
    // call open() itself. The short wait keeps tests that meet a lock quick.
    PostgresGoodsMaster& master(int waitMs = 200)
    {
        if (!m_master) {
            m_master = std::make_unique<PostgresGoodsMaster>(
                server().clerkConnect(), PostgresGoodsMaster::kDefaultTable, waitMs);
            m_master->open();
        }
        return *m_master;
    }

    std::unique_ptr<PgServer> m_server;
    std::unique_ptr<PostgresGoodsMaster> m_master;
};

TEST_F(ServerTest, NoMessageShowsThePasswordOfTheConnectionString)
{
    server().createStandardTable();
    const QString base = server().clerkConnect();
    // A password in the string goes before the password file, so the wrong one is really used. Of
    // a keyword given twice the last wins, so the added dbname replaces the one in the base
    // string.
    const QStringList failing = {
        base + QStringLiteral(" password=") + kSecret,               // wrong password
        QStringLiteral("host=127.0.0.1 port=1 password=") + kSecret, // no server there
        QStringLiteral("postgresql://nobody:%1@127.0.0.1:1/pos").arg(kSecret),
        base + QStringLiteral(" dbname=no_such_db password=") + kSecret,
    };
    for (const QString& connect : failing) {
        PostgresGoodsMaster goods(connect);
        const QString message = errorOf([&] { goods.open(); });
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains(kSecret)) << message.toStdString();
        EXPECT_FALSE(goods.isOpen());
    }
    // Connected with the right password in the string: later errors do not show it either. A
    // role of this test's own, so that other tests' connections keep theirs.
    const QString role = server().schema() + QStringLiteral("_pw");
    // Roles belong to the whole server and not to a schema, so dropping the schema would not
    // remove this one.
    server().exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, kSecret));
    server().exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(server().schema(), role));
    // The added user replaces the clerk, and the table that does not exist makes open() fail after
    // the login has succeeded.
    PostgresGoodsMaster goods(base + QStringLiteral(" user=%1 password=%2").arg(role, kSecret),
                              QStringLiteral("NO_SUCH_TABLE"));
    const QString missing = errorOf([&] { goods.open(); });
    // The server refuses to drop a role that still holds grants; DROP OWNED takes back the USAGE
    // given above.
    server().exec(QStringLiteral("DROP OWNED BY %1").arg(role));
    server().exec(QStringLiteral("DROP ROLE %1").arg(role));
    EXPECT_TRUE(missing.contains(QStringLiteral("NO_SUCH_TABLE"))) << missing.toStdString();
    EXPECT_FALSE(missing.contains(kSecret)) << missing.toStdString();
}

// The box names the connection, without its password, on a line of its own; the log's line
// holds the cause alone. The password is left out as a parameter, never searched for in the
// text: a password that is one letter leaves the engine's text as it was.
TEST_F(ServerTest, TheConnectionGoesToTheBoxWithoutItsPasswordAndNotToTheLog)
{
    server().createStandardTable();
    // Replacing each "e" in the finished text would spoil words such as "authentication failed",
    // which the check on the logged text would notice.
    PostgresGoodsMaster goods(server().clerkConnect() + QStringLiteral(" password=e"));
    try {
        goods.open();
        // Without this the test would pass unseen if open() did not throw, since the checks stand
        // in the handler.
        ADD_FAILURE() << "a wrong password connected";
    } catch (const AppError& error) {
        const QString box = error.shown();
        const QString logged = error.message();
        EXPECT_TRUE(logged.startsWith(QStringLiteral("商品マスタのサーバーに接続できません: "
                                                     "サーバーに認証を拒否されました")))
            << logged.toStdString();
        EXPECT_TRUE(logged.contains(QStringLiteral("password authentication failed")))
            << logged.toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("接続: "))) << logged.toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("user="))) << logged.toStdString();
        // Everything before the last line break must equal the logged text, so the box adds
        // exactly one line to it.
        EXPECT_EQ(box.section(u'\n', 0, -2), logged);
        const QString connection = box.section(u'\n', -1);
        EXPECT_TRUE(connection.startsWith(QStringLiteral("接続: "))) << connection.toStdString();
        EXPECT_TRUE(connection.contains(QStringLiteral("user=") + PgServer::kClerk))
            << connection.toStdString();
        EXPECT_FALSE(connection.contains(QStringLiteral("password"))) << connection.toStdString();
        // Not even a mask may appear, since the password is dropped and not blanked out.
        EXPECT_FALSE(box.contains(QStringLiteral("****"))) << box.toStdString();
    }
}

// A password file others may read is passed over by libpq with a warning nobody sees: the
// error says so.
TEST_F(ServerTest, APasswordFileOthersMayReadIsNamedWhenThePasswordIsMissing)
{
    server().createStandardTable();
    QTemporaryDir dir;
    const QString passfile = dir.filePath(QStringLiteral("pgpass"));
    QFile file(passfile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The password in the file is the right one, so only the file's mode can make the login fail.
    file.write(
        QStringLiteral("*:*:*:%1:%2\n").arg(PgServer::kClerk, PgServer::kClerkPassword).toUtf8());
    file.close();
    // Read access for the group is already enough for libpq to ignore the file.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup));
    // The passfile keyword goes before PGPASSFILE, so the good file that PgServer wrote is not
    // used instead.
    PostgresGoodsMaster goods(server().clerkConnect() + QStringLiteral(" passfile=") + passfile);
    const QString message = errorOf([&] { goods.open(); });
    EXPECT_TRUE(message.contains(QStringLiteral("パスワードファイル %1 は所有者以外も読み書きできる"
                                                "ため使われません")
                                     .arg(passfile)))
        << message.toStdString();
}

TEST_F(ServerTest, MissingTableOrColumnIsNamed)
{
    // The table lacks 金額９ and has the grant for reading, so the missing column is all that open()
    // can complain of.
    server().exec(QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\" text, \"商品名\" "
                                 "text, \"金額１０\" integer)"));
    server().exec(QStringLiteral("GRANT SELECT ON \"GOODSMST\" TO %1").arg(PgServer::kClerk));
    PostgresGoodsMaster noColumn(server().clerkConnect());
    const QString column = errorOf([&] { noColumn.open(); });
    EXPECT_TRUE(column.contains(kPrice9)) << column.toStdString();
    // The double quote would end a quoted identifier if it were not doubled, and the message has
    // to give the name back as it was written.
    PostgresGoodsMaster noTable(server().clerkConnect(), QStringLiteral("goods\"; DROP TABLE x"));
    const QString table = errorOf([&] { noTable.open(); });
    EXPECT_TRUE(table.contains(QStringLiteral("goods\"; DROP TABLE x"))) << table.toStdString();
}

TEST_F(ServerTest, MissingGrantIsNamed)
{
    server().createStandardTable();
    server().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // The clerk keeps UPDATE on 金額１０, so a check that looked at one price column alone could miss
    // what is gone.
    server().exec(
        QStringLiteral("REVOKE UPDATE (\"金額９\") ON \"GOODSMST\" FROM %1").arg(PgServer::kClerk));
    // checkWritable() reports the missing grant before anything is stored; the exchange below must
    // report it as well when it is tried anyway.
    const QString check = errorOf([&] { master().checkWritable(); });
    EXPECT_TRUE(check.contains(QStringLiteral("UPDATE")) && check.contains(PgServer::kClerk))
        << check.toStdString();
    const QString store = errorOf([&] {
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050);
    });
    EXPECT_TRUE(store.contains(QStringLiteral("UPDATE"))) << store.toStdString();
    // An exchange writes both prices or neither, although the grant for one of them was still
    // there.
    EXPECT_EQ(server().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));
    m_master.reset();

    // The UPDATE grant left on 金額１０ gives no right to read, so open() fails for want of SELECT.
    server().exec(QStringLiteral("REVOKE SELECT ON \"GOODSMST\" FROM %1").arg(PgServer::kClerk));
    PostgresGoodsMaster goods(server().clerkConnect());
    const QString read = errorOf([&] { goods.open(); });
    EXPECT_TRUE(read.contains(QStringLiteral("SELECT"))) << read.toStdString();
}

TEST_F(ServerTest, ALockedRowIsWaitedForTwoSecondsByDefaultThenStopsTheStore)
{
    server().createStandardTable();
    server().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // Built without a wait time, unlike master(), so the class's own default applies.
    PostgresGoodsMaster goods(server().clerkConnect());
    goods.open();
    server().execOther(QStringLiteral("BEGIN"));
    // FOR UPDATE locks the rows as a change would, and the open transaction keeps them locked
    // until the COMMIT below.
    server().execOther(QStringLiteral("SELECT 1 FROM \"GOODSMST\" FOR UPDATE"));
    const QString message = errorOf([&] {
        goods.exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050);
    });
    EXPECT_TRUE(message.contains(QStringLiteral("ロック"))) << message.toStdString();
    // The goods, not the server's tuple, is named.
    EXPECT_TRUE(message.contains(QStringLiteral("商品コード 100000000001")))
        << message.toStdString();
    server().execOther(QStringLiteral("COMMIT"));
    // The same object stores again without a reopen, so running into the lock did not cost it its
    // connection.
    EXPECT_EQ(goods.exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
              StoreResult::Exchanged);
}

TEST_F(ServerTest, LostConnectionStopsWithAClearMessageAndAReopenCarriesOn)
{
    server().createStandardTable();
    // The codes run from 100000000001 to 100000400000.
    server().exec(QStringLiteral("INSERT INTO \"GOODSMST\" SELECT (100000000000 + g)::text, "
                                 "'品 ' || g, 1030, 1050, 1 FROM generate_series(1, 400000) g"));
    // Between two stores.
    master();
    // master() has just opened the clerk's one session on this schema, so a count other than 1
    // would mean that the wrong sessions were ended.
    ASSERT_EQ(server().terminateClerkSessions(), 1);
    // master() returns the existing object, so this exchange is the first to find the connection
    // dead.
    const QString store = errorOf([&] {
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050);
    });
    EXPECT_TRUE(store.contains(QStringLiteral("接続が切れました"))) << store.toStdString();
    // The error leaves the object closed, and the next use needs an explicit open(), which is then
    // called on the same object.
    EXPECT_FALSE(master().isOpen());
    master().open();
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);

    // In the middle of a walk: more rows than the sockets' buffers hold are still to come.
    auto walk = master().walkFrom(kFirst);
    // The walk must have begun and still have rows to come, or ending the session would not
    // interrupt it.
    ASSERT_FALSE(walk->atEnd());
    ASSERT_EQ(server().terminateClerkSessions(), 1);
    // Rows that had already arrived may still be handed out, so the error can come some steps into
    // the loop.
    const QString walking = errorOf([&] {
        while (!walk->atEnd())
            walk->next();
    });
    EXPECT_TRUE(walking.contains(QStringLiteral("接続が切れました"))) << walking.toStdString();
    // The walk belongs to the lost connection and is given up before a new one is opened.
    walk.reset();
    master().open();
    // Counting the whole range shows that the reopened connection reads the full table and not
    // what was left of the walk.
    EXPECT_EQ(master().countCodes(kFirst, kLast), 400000);
}

TEST_F(ServerTest, AStoreTheServerRefusesInsideAGroupFailsAloneAndTheGroupCommits)
{
    server().createStandardTable();
    server().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    server().add(QStringLiteral("100000000002"), QString(), 1030, 1050);
    server().add(QStringLiteral("100000000003"), QString(), 1030, 1050);
    // The exception stops the UPDATE of the second goods alone; for the others RETURN NEW lets the
    // change through as it is.
    server().exec(QStringLiteral(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.\"商品コード\" = '100000000002' THEN RAISE EXCEPTION 'refused'; END IF; "
        "RETURN NEW; END $$"));
    server().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"GOODSMST\" "
                                 "FOR EACH ROW EXECUTE FUNCTION refuse()"));
    master().beginGroup();
    const QStringList codes = {"100000000001", "100000000002", "100000000003"};
    QList<StoreResult> results;
    // The refused code stands in the middle, so the third store shows whether the group still
    // works after a failure.
    for (const QString& code : codes)
        results.append(master().exchangePrices(code, kPrice10, kPrice9, 1030, 1050));
    master().commitGroup();
    // PostgreSQL refuses further statements in a transaction after an error until it is rolled
    // back, at least to a savepoint. The third store can succeed only if the failed one was undone
    // by itself.
    EXPECT_EQ(results, QList<StoreResult>(
                           {StoreResult::Exchanged, StoreResult::Failed, StoreResult::Exchanged}));
    // Read on the administrator's session, which sees the changes only because the group was
    // committed.
    EXPECT_EQ(server().prices(codes[0]), QVariantList({1050, 1030}));
    EXPECT_EQ(server().prices(codes[1]), QVariantList({1030, 1050}));
    EXPECT_EQ(server().prices(codes[2]), QVariantList({1050, 1030}));
}

// A group's exchanges reach the server as one UPDATE, however many goods it holds: across a
// shop's line a group costs a round trip or two, not one a goods. The goods it did not change
// are looked up, not stored again.
TEST_F(ServerTest, AGroupsExchangesAreOneStatementOnTheServer)
{
    server().createStandardTable();
    std::vector<ExchangeRequest> requests;
    for (int i = 0; i < 200; ++i) {
        // The codes run from 100000000001 to 100000000200, and i = 7 is 100000000008.
        const QString code = QString::number(100000000001LL + i);
        server().add(code, QString(), 1030, i == 7 ? 1051 : 1050); // one changed meanwhile
        // Each request names the prices it expects to find. For i = 7 the row holds 1051 and not
        // 1050, so that exchange must not happen.
        requests.push_back({code, 1030, 1050});
    }
    requests.push_back({QStringLiteral("100000009999"), 1030, 1050}); // no such goods
    server().exec(QStringLiteral("CREATE TABLE statements (at timestamptz)"));
    // SECURITY DEFINER runs the function as the administrator who made it, since the clerk has no
    // grant on the counting table. The result of an AFTER trigger is ignored, so NULL will do.
    server().exec(QStringLiteral("CREATE FUNCTION count_statement() RETURNS trigger "
                                 "LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN "
                                 "INSERT INTO %1.statements VALUES (now()); RETURN NULL; END $$")
                      .arg(server().schema()));
    // A statement trigger fires once per UPDATE, however many rows it changes, so the rows in the
    // counting table are the UPDATEs sent.
    server().exec(QStringLiteral("CREATE TRIGGER count_statement AFTER UPDATE ON \"GOODSMST\" "
                                 "FOR EACH STATEMENT EXECUTE FUNCTION count_statement()"));
    master().beginGroup();
    const std::vector<StoreResult> results = master().exchangeGroup(requests, kPrice10, kPrice9);
    master().commitGroup();
    // Results are matched to requests by position, so none may be missing: 199 exchanged, 1 failed
    // and 1 not found make 201.
    ASSERT_EQ(results.size(), requests.size());
    EXPECT_EQ(std::count(results.begin(), results.end(), StoreResult::Exchanged), 199);
    EXPECT_EQ(results[7], StoreResult::Failed);
    EXPECT_EQ(results.back(), StoreResult::NotFound);
    EXPECT_EQ(server().rows(QStringLiteral("SELECT count(*) FROM statements")).value(0).value(0),
              QVariant(QStringLiteral("1")));
    EXPECT_EQ(server().prices(QStringLiteral("100000000200")), QVariantList({1050, 1030}));
    // The changed goods keeps the price someone else gave it; exchanging it would have overwritten
    // 1051 unseen.
    EXPECT_EQ(server().prices(QStringLiteral("100000000008")), QVariantList({1030, 1051}));
}

TEST_F(ServerTest, SnapshotHoldsEveryColumnAndRowAsTheServerHadThem)
{
    // The standard table has only text and integer columns; this one adds types that SQLite lacks
    // or stores in another way.
    server().exec(QStringLiteral(
        "CREATE TABLE \"GOODSMST\" (\"商品コード\" text COLLATE \"C\" PRIMARY KEY, \"商品名\" "
        "text, \"金額１０\" integer, \"金額９\" integer, \"部門\" smallint, \"原価\" "
        "numeric(14,2), \"重量\" double precision, \"在庫\" bigint, \"販売中\" boolean, "
        "\"登録日\" date, \"画像\" bytea, \"更新\" timestamp)"));
    server().grantClerk();
    // The rows go in out of code order, so the order read back below is not that of insertion. The
    // second has nothing but its code and one price.
    server().exec(QStringLiteral(
        "INSERT INTO \"GOODSMST\" VALUES "
        "('2', 'りんご', 110, 108, 3, 12345678901.25, 0.5, 9000000000, true, '2019-10-01', "
        "'\\x00ff', '2019-10-01 12:34:56.5'), "
        "('100000000001', NULL, NULL, -5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "('10', '牛乳 1L', 200, 198, 1, 0.10, 'Infinity', 0, false, '2014-04-01', '', NULL)"));
    QTemporaryDir backup;
    master().writeSnapshot(backup.path());
    EXPECT_EQ(QDir(backup.path()).entryList(QDir::Files),
              QStringList({PostgresGoodsMaster::kSnapshotFileName}));

    // The snapshot is an SQLite file and is read with SQLite alone, without the server.
    GoodsFile snapshot(backup.path() + QLatin1Char('/') + PostgresGoodsMaster::kSnapshotFileName);
    QStringList names;
    // cid is a column's position in the table, so this checks the order of the columns along with
    // their names.
    for (const QVariantList& column : snapshot.rows(
             QStringLiteral("SELECT name FROM pragma_table_info('GOODSMST') ORDER BY cid")))
        names.append(column.value(0).toString());
    const QList<QVariantList> rows =
        snapshot.rows(QStringLiteral("SELECT * FROM \"GOODSMST\" ORDER BY \"商品コード\""));
    EXPECT_EQ(names, QStringList({"商品コード", "商品名", "金額１０", "金額９", "部門", "原価",
                                  "重量", "在庫", "販売中", "登録日", "画像", "更新"}));
    ASSERT_EQ(rows.size(), 3);
    // Read back in code order, bytes compared.
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("10"));
    // '10' is the beginning of '100000000001' and sorts before it, and '2' comes last although it
    // is the smallest number.
    EXPECT_EQ(rows[1][0].toString(), QStringLiteral("100000000001"));
    EXPECT_EQ(rows[2][0].toString(), QStringLiteral("2"));
    EXPECT_EQ(rows[2][1].toString(), QStringLiteral("りんご"));
    EXPECT_EQ(rows[2][2].toLongLong(), 110);
    EXPECT_EQ(rows[2][3].toLongLong(), 108);
    EXPECT_EQ(rows[2][4].toLongLong(), 3);
    EXPECT_EQ(rows[2][5].toString(), QStringLiteral("12345678901.25"));
    EXPECT_EQ(rows[2][6].toDouble(), 0.5);
    // Nine thousand million does not fit in 32 bits, so a narrower conversion on the way would
    // show here.
    EXPECT_EQ(rows[2][7].toLongLong(), 9000000000LL);
    // SQLite has no boolean type: true is kept as 1 and false as 0.
    EXPECT_EQ(rows[2][8].toLongLong(), 1);
    EXPECT_EQ(rows[2][9].toString(), QStringLiteral("2019-10-01"));
    // The length is given because the first byte is zero, where a plain C string would end.
    EXPECT_EQ(rows[2][10].toByteArray(), QByteArray("\x00\xff", 2));
    // NULL must stay NULL and not turn into an empty text or a price of 0.
    EXPECT_TRUE(rows[1][1].isNull());
    EXPECT_TRUE(rows[1][2].isNull());
    EXPECT_EQ(rows[1][3].toLongLong(), -5);
    // 0.10 comes back as 0.1, so the value was kept as a number; as text it would still have its
    // last zero.
    EXPECT_EQ(rows[0][5].toString(), QStringLiteral("0.1"));
    // Other types as the server writes them; the infinities of floating point kept.
    EXPECT_EQ(rows[2][11].toString(), QStringLiteral("2019-10-01 12:34:56.5"));
    EXPECT_EQ(rows[0][6].toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(rows[0][8].toLongLong(), 0);
    EXPECT_EQ(rows[0][10].toByteArray(), QByteArray());
    // The empty byte array was stored as a value, which is not the same as the NULL in the second
    // row.
    EXPECT_FALSE(rows[0][10].isNull());
}

TEST_F(ServerTest, SnapshotThatCannotBeWrittenRaisesAndLeavesNoFile)
{
    server().createStandardTable();
    server().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/no/such/folder");
    const QString message = errorOf([&] { master().writeSnapshot(missing); });
    EXPECT_TRUE(message.contains(PostgresGoodsMaster::kSnapshotFileName)) << message.toStdString();
    // Not even the missing folders may have been made on the way, so folders are listed as well as
    // files.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A table the role may not read whole gives no file either.
    server().exec(QStringLiteral("REVOKE SELECT ON \"GOODSMST\" FROM %1").arg(PgServer::kClerk));
    // The grant covers the code, name and price columns but not 部門, so copying every column is
    // refused. The session opened above is still in use; the server checks rights at each
    // statement, so the change applies to it at once.
    server().exec(QStringLiteral("GRANT SELECT (\"商品コード\", \"商品名\", \"金額１０\", "
                                 "\"金額９\") ON \"GOODSMST\" TO %1")
                      .arg(PgServer::kClerk));
    const QString partial = errorOf([&] { master().writeSnapshot(dir.path()); });
    EXPECT_TRUE(partial.contains(QStringLiteral("SELECT"))) << partial.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// The demo's loader never drops a table it did not make: a table already there (a shop's goods
// master, its grants) stays as it was unless asked to be replaced, and then the demo says that
// the grants went with it.
TEST_F(ServerTest, DemoLeavesAnExistingTableAloneUnlessAskedToReplaceIt)
{
    server().createStandardTable();
    server().add(QStringLiteral("777"), QStringLiteral("the shop's own"), 1, 2);
    // The inner double quotes keep the name in capitals, which the server would otherwise fold to
    // lower case. The answer comes back as the text t or f.
    const QString clerkMayRead =
        QStringLiteral("SELECT has_table_privilege('%1', '\"GOODSMST\"', 'SELECT')")
            .arg(PgServer::kClerk);
    Demo::Options options;
    options.goodsCount = 5;
    const QList<Demo::Goods> goods = Demo::makeGoods(options);

    // Called without its last argument, which is what allows a replacement, so the existing table
    // must stop it.
    const QString refused =
        errorOf([&] { Demo::writeServerGoodsMaster(server().adminConnect(), goods); });
    EXPECT_TRUE(refused.contains(QStringLiteral("--replace"))) << refused.toStdString();
    EXPECT_EQ(server().prices(QStringLiteral("777")), QVariantList({1, 2}));
    // The clerk's grant is checked as well as the row, since a table made again with the same data
    // would have lost it.
    EXPECT_EQ(server().rows(clerkMayRead).value(0).value(0).toString(), QStringLiteral("t"));

    // The command line: refused with the reason on stderr, then replaced with a word on grants.
    QTemporaryDir dir;
    QProcess demo;
    const auto runDemo = [&](const QStringList& extra) {
        // The program inherits this process's environment and so finds the administrator's
        // password through PGPASSFILE; the connection string holds none.
        demo.start(QStringLiteral(TRELVANIK_DEMO_PATH),
                   QStringList{dir.path() + QStringLiteral("/pos"), QStringLiteral("--goods"),
                               QStringLiteral("5"), QStringLiteral("--postgresql"),
                               server().adminConnect()} +
                       extra);
        // Waiting for the end first means that the exit code is set and all of stderr has arrived
        // when they are read.
        EXPECT_TRUE(demo.waitForFinished(60000));
        return QString::fromUtf8(demo.readAllStandardError());
    };
    const QString plainRun = runDemo({});
    EXPECT_EQ(demo.exitCode(), 1) << plainRun.toStdString();
    EXPECT_TRUE(plainRun.contains(QStringLiteral("--replace"))) << plainRun.toStdString();
    // The refused run must have changed nothing, just as the library call above did not.
    EXPECT_EQ(server().prices(QStringLiteral("777")), QVariantList({1, 2}));

    const QString replacing = runDemo({QStringLiteral("--replace")});
    EXPECT_EQ(demo.exitCode(), 0) << replacing.toStdString();
    EXPECT_TRUE(replacing.contains(QStringLiteral("grants"))) << replacing.toStdString();
    // The shop's own goods went with the old table; the demo's goods are not added to it.
    EXPECT_TRUE(server().prices(QStringLiteral("777")).isEmpty());
    EXPECT_EQ(server().rows(QStringLiteral("SELECT count(*) FROM \"GOODSMST\"")).value(0).value(0),
              QVariant(QStringLiteral("8")));
    // Grants belong to the table that was dropped, and the new one of the same name starts without
    // them.
    EXPECT_EQ(server().rows(clerkMayRead).value(0).value(0).toString(), QStringLiteral("f"));

    // A table the demo finds nowhere is made without asking, and nothing is said of grants.
    server().exec(QStringLiteral("DROP TABLE \"GOODSMST\""));
    // --replace allows a replacement but does not require one, so with no table there the run
    // succeeds.
    const QString fresh = runDemo({QStringLiteral("--replace")});
    EXPECT_EQ(demo.exitCode(), 0) << fresh.toStdString();
    EXPECT_FALSE(fresh.contains(QStringLiteral("grants"))) << fresh.toStdString();
    // The library says when it replaced one.
    EXPECT_TRUE(Demo::writeServerGoodsMaster(server().adminConnect(), goods, true));
}

} // namespace
