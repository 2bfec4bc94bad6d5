// A PostgreSQL server for tests: schema per test, least-privilege role, password file.
#include "PgServer.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kClerkPassword = QStringLiteral("clerk-7Hq2-pw");

struct ServerState
{
    bool checked = false;
    bool reachable = false;
    QString why;
    std::unique_ptr<QTemporaryDir> folder;
};

ServerState& state()
{
    static ServerState s;
    return s;
}

// Admin connection options: PG* variables give host, port and user; the password file the
// password.
QString adminOptions(const QString& database)
{
    return QStringLiteral("dbname='%1' connect_timeout=5").arg(database);
}

bool openSession(const QString& name, const QString& options, QString* why)
{
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QPSQL", name);
    db.setConnectOptions(options);
    if (db.open())
        return true;
    if (why)
        *why = db.lastError().text();
    return false;
}

bool runQuietly(const QString& connection, const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    return query.exec(sql);
}

// Moves PGPASSWORD into a password file (mode 0600) that also holds the clerk's password.
void writePasswordFile()
{
    ServerState& s = state();
    s.folder = std::make_unique<QTemporaryDir>();
    const QString path = s.folder->path() + QStringLiteral("/pgpass");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray adminPassword = qgetenv("PGPASSWORD");
    if (!adminPassword.isEmpty()) {
        const QByteArray user =
            qEnvironmentVariableIsSet("PGUSER") ? qgetenv("PGUSER") : QByteArray("postgres");
        file.write("*:*:*:" + user + ":" + adminPassword + "\n");
    }
    file.write(("*:*:*:" + PgServer::kClerk + ":" + kClerkPassword + "\n").toUtf8());
    file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(path));
    qunsetenv("PGPASSWORD");
}

bool prepareServer(QString* why)
{
    writePasswordFile();
    const QString setup = QStringLiteral("pgserver-setup");
    if (!openSession(setup,
                     adminOptions(QString::fromLocal8Bit(qgetenv("PGDATABASE")).isEmpty()
                                      ? QStringLiteral("postgres")
                                      : QString::fromLocal8Bit(qgetenv("PGDATABASE"))),
                     why))
        return false;
    // Several test processes may get here at once: losing the race is fine.
    runQuietly(setup, QStringLiteral("CREATE DATABASE %1").arg(PgServer::kDatabase));
    for (int attempt = 0; attempt < 3; ++attempt) {
        runQuietly(setup, QStringLiteral("CREATE ROLE %1 LOGIN").arg(PgServer::kClerk));
        if (runQuietly(setup, QStringLiteral("ALTER ROLE %1 LOGIN PASSWORD '%2'")
                                  .arg(PgServer::kClerk, kClerkPassword)))
            break;
    }
    QSqlDatabase::database(setup, false).close();
    QSqlDatabase::removeDatabase(setup);
    const QString probe = QStringLiteral("pgserver-probe");
    const bool ok = openSession(probe, adminOptions(PgServer::kDatabase), why);
    QSqlDatabase::database(probe, false).close();
    QSqlDatabase::removeDatabase(probe);
    return ok;
}

} // namespace

bool PgServer::reachable(QString* why)
{
    ServerState& s = state();
    if (!s.checked) {
        s.checked = true;
        s.reachable = prepareServer(&s.why);
    }
    if (why)
        *why = s.why;
    return s.reachable;
}

bool PgServer::mustFailWithoutServer()
{
    return qgetenv("CI") == "true";
}

PgServer::PgServer()
{
    static QAtomicInteger<int> counter;
    m_schema = QStringLiteral("t_%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1) + 1);
    m_admin = QStringLiteral("pgserver-admin-") + m_schema;
    m_other = QStringLiteral("pgserver-other-") + m_schema;
    QString why;
    const QString options =
        adminOptions(kDatabase) +
        QStringLiteral(" options='-csearch_path=%1 -cclient_min_messages=warning'").arg(m_schema);
    EXPECT_TRUE(openSession(m_admin, options, &why)) << why.toStdString();
    EXPECT_TRUE(openSession(m_other, options, &why)) << why.toStdString();
    exec(QStringLiteral("CREATE SCHEMA %1").arg(m_schema));
    exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(m_schema, kClerk));
}

PgServer::~PgServer()
{
    for (const QString& name : {m_other, m_admin}) {
        if (name == m_admin)
            runQuietly(name, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QString PgServer::clerkConnect() const
{
    return QStringLiteral("dbname=%1 user=%2 application_name=%3 "
                          "options='-csearch_path=%3'")
        .arg(kDatabase, kClerk, m_schema);
}

QString PgServer::adminConnect() const
{
    return QStringLiteral("dbname=%1 application_name=%2-admin options='-csearch_path=%2'")
        .arg(kDatabase, m_schema);
}

void PgServer::run(const QString& connection, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    // Statements without values run as they are: the server prepares only queries and DML.
    if (values.isEmpty()) {
        ASSERT_TRUE(query.exec(sql))
            << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return;
    }
    ASSERT_TRUE(query.prepare(sql))
        << sql.toStdString() << ": " << query.lastError().text().toStdString();
    for (const QVariant& value : values)
        query.addBindValue(value);
    ASSERT_TRUE(query.exec()) << sql.toStdString() << ": "
                              << query.lastError().text().toStdString();
}

void PgServer::exec(const QString& sql, const QVariantList& values)
{
    run(m_admin, sql, values);
}

void PgServer::execOther(const QString& sql, const QVariantList& values)
{
    run(m_other, sql, values);
}

void PgServer::createStandardTable()
{
    exec(kStandardTable);
    grantClerk();
}

void PgServer::grantClerk(const QString& table)
{
    exec(QStringLiteral("GRANT SELECT, UPDATE (\"金額１０\", \"金額９\") ON \"%1\" TO %2")
             .arg(table, kClerk));
}

void PgServer::add(const QString& code, const QVariant& name, const QVariant& price10,
                   const QVariant& price9)
{
    exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?, ?, ?, ?, 1)"),
         {code, name, price10, price9});
}

QVariantList PgServer::prices(const QString& code)
{
    QSqlQuery query(QSqlDatabase::database(m_admin, false));
    query.prepare(QStringLiteral(
        "SELECT \"金額１０\", \"金額９\" FROM \"GOODSMST\" WHERE \"商品コード\" = ?"));
    query.addBindValue(code);
    if (!query.exec() || !query.next())
        return {};
    return {query.value(0), query.value(1)};
}

int PgServer::terminateClerkSessions()
{
    QSqlQuery query(QSqlDatabase::database(m_admin, false));
    query.prepare(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE usename = ? AND application_name = ?"));
    query.addBindValue(kClerk);
    query.addBindValue(m_schema);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}
