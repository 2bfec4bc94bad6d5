// A PostgreSQL server for tests: schema per test, least-privilege role, password file.
#include "PgServer.h"

#include "goods/PgConnectString.h"

#include <QAtomicInteger>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// Prepares the test server once per process and gives each PgServer object a schema of its own on
// it. The first reachable() writes the password file, makes the database and the clerk's role, and
// keeps the outcome in a static state that later calls just read. A PgServer then opens two
// administrator sessions with search_path set to its schema, so unqualified names in a test's SQL
// resolve there. The statements a test sends go through run(), which records a failure in the test
// and carries on. reachable() has to come before the first PgServer, since the database may not
// exist until then.
struct ServerState
{
    bool checked = false;
    bool reachable = false;
    QString why;
    std::unique_ptr<QTemporaryDir> folder;
};

ServerState& state()
{
    // Lives until the process ends, and the temporary folder with the password file goes with it.
    static ServerState s;
    return s;
}

// Admin connection: PG* variables give host, port and user; the password file the password.
QList<QPair<QByteArray, QByteArray>> connectParameters(const QString& database,
                                                       const QString& options = {})
{
    // The options hold spaces between their -c settings, so they need the quotes; the timeout
    // keeps a silent host from stalling the run.
    QString text = QStringLiteral("dbname='%1' connect_timeout=5").arg(database);
    if (!options.isEmpty())
        text += QStringLiteral(" options='%1'").arg(options);
    return PgConnectString::parse(text).parameters();
}

// Moves PGPASSWORD into a password file (mode 0600) that also holds the clerk's password.
void writePasswordFile()
{
    ServerState& s = state();
    s.folder = std::make_unique<QTemporaryDir>();
    const QString path = s.folder->path() + QStringLiteral("/pgpass");
    QFile file(path);
    // Returning here leaves PGPASSWORD set, so the administrator can still log in without the
    // file.
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray adminPassword = qgetenv("PGPASSWORD");
    if (!adminPassword.isEmpty()) {
        const QByteArray user =
            qEnvironmentVariableIsSet("PGUSER") ? qgetenv("PGUSER") : QByteArray("postgres");
        file.write("*:*:*:" + user + ":" + adminPassword + "\n");
    }
    file.write(("*:*:*:" + PgServer::kClerk + ":" + PgServer::kClerkPassword + "\n").toUtf8());
    file.close();
    // libpq ignores a password file that group or others can access.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(path));
    // libpq prefers PGPASSWORD to the file, so leaving it set would send the administrator's
    // password for the clerk too.
    qunsetenv("PGPASSWORD");
}

bool runQuietly(Pg::Connection& connection, const QString& sql)
{
    return connection.run({sql.toUtf8()}).ok();
}

bool prepareServer(QString* why)
{
    writePasswordFile();
    const QString database = QString::fromLocal8Bit(qgetenv("PGDATABASE"));
    Pg::Connection setup;
    // CREATE DATABASE has to be sent from a database that already exists.
    Pg::Error error =
        setup.open(connectParameters(database.isEmpty() ? QStringLiteral("postgres") : database));
    if (!error.message.isEmpty()) {
        *why = error.message;
        return false;
    }
    // Several test processes may get here at once: losing the race is fine.
    runQuietly(setup, QStringLiteral("CREATE DATABASE %1").arg(PgServer::kDatabase));
    // CREATE ROLE fails harmlessly when the role is there. ALTER ROLE can fail when another
    // process changes the same role at that moment, hence the further attempts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        runQuietly(setup, QStringLiteral("CREATE ROLE %1 LOGIN").arg(PgServer::kClerk));
        if (runQuietly(setup, QStringLiteral("ALTER ROLE %1 LOGIN PASSWORD '%2'")
                                  .arg(PgServer::kClerk, PgServer::kClerkPassword)))
            break;
    }
    setup.close();
    Pg::Connection probe;
    // Errors of the steps above were ignored, so what counts is whether the test database can be
    // opened, whoever made it.
    error = probe.open(connectParameters(PgServer::kDatabase));
    *why = error.message;
    return error.message.isEmpty();
}

// '?' marks (outside quotes) as the server's $1, $2, ...
QByteArray numberedMarks(const QString& sql)
{
    QString numbered;
    int mark = 0;
    QChar quote;
    for (const QChar c : sql) {
        // A doubled quote closes and reopens the quoted text, so it needs no case of its own. For
        // example, a = ? AND b = '?' AND c = ? becomes a = $1 AND b = '?' AND c = $2.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('?')) {
            numbered += QStringLiteral("$%1").arg(++mark);
            continue;
        }
        numbered += c;
    }
    return numbered.toUtf8();
}

// NULL as the drivers bind it: no value, or a null text or byte array.
bool isNullValue(const QVariant& value)
{
    // In Qt 6 a QVariant holding a null QString is not null itself, so the text and the byte array
    // are looked into as well.
    return value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull()) ||
           (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull());
}

} // namespace

bool PgServer::reachable(QString* why)
{
    ServerState& s = state();
    if (!s.checked) {
        // Set before the attempt, so a missing server costs the connection timeout once and not
        // once per test.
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

QList<QPair<QByteArray, QByteArray>> PgServer::adminParameters(const QString& options)
{
    return connectParameters(kDatabase, options);
}

PgServer::PgServer()
{
    static QAtomicInteger<int> counter;
    // The process id keeps parallel test processes apart and the counter the objects within one:
    // process 4711 makes t_4711_1, then t_4711_2.
    m_schema = QStringLiteral("t_%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1) + 1);
    // A search_path may name a schema that does not exist yet, so both sessions can open before
    // CREATE SCHEMA runs.
    const auto parameters = adminParameters(
        QStringLiteral("-csearch_path=%1 -cclient_min_messages=warning").arg(m_schema));
    for (Pg::Connection* session : {&m_admin, &m_other}) {
        const Pg::Error error = session->open(parameters);
        EXPECT_TRUE(error.message.isEmpty()) << error.message.toStdString();
    }
    exec(QStringLiteral("CREATE SCHEMA %1").arg(m_schema));
    // Without USAGE the clerk could not reach a table here, whatever its grants on it.
    exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(m_schema, kClerk));
}

PgServer::~PgServer()
{
    // Closing ends a transaction the test left open, whose locks would make the DROP wait.
    m_other.close();
    runQuietly(m_admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
}

QString PgServer::clerkConnect() const
{
    // The schema also serves as the application name, by which terminateClerkSessions() finds
    // these sessions.
    return QStringLiteral("dbname=%1 user=%2 application_name=%3 "
                          "options='-csearch_path=%3'")
        .arg(kDatabase, kClerk, m_schema);
}

QString PgServer::adminConnect() const
{
    return QStringLiteral("dbname=%1 application_name=%2-admin options='-csearch_path=%2'")
        .arg(kDatabase, m_schema);
}

Pg::Result PgServer::run(Pg::Connection& connection, const QString& sql, const QVariantList& values)
{
    Pg::Statement statement{numberedMarks(sql)};
    // Values travel as text and the server converts them to the column's type; a null QByteArray
    // stands for NULL, an empty text stays empty.
    for (const QVariant& value : values)
        statement.values.append(isNullValue(value) ? QByteArray() : value.toString().toUtf8());
    Pg::Result result = connection.run(statement);
    EXPECT_TRUE(result.ok()) << sql.toStdString() << ": " << result.error().message.toStdString();
    return result;
}

void PgServer::exec(const QString& sql, const QVariantList& values)
{
    run(m_admin, sql, values);
}

void PgServer::execOther(const QString& sql, const QVariantList& values)
{
    run(m_other, sql, values);
}

QList<QVariantList> PgServer::rows(const QString& sql, const QVariantList& values)
{
    const Pg::Result result = run(m_admin, sql, values);
    QList<QVariantList> rows;
    for (int row = 0; row < result.rowCount(); ++row) {
        QVariantList values;
        for (int column = 0; column < result.columnCount(); ++column)
            values.append(result.isNull(row, column) ? QVariant()
                                                     : QVariant(result.string(row, column)));
        rows.append(values);
    }
    return rows;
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
    // The values go in by position, so the table must have the five standard columns; the fixed 1
    // is 部門.
    exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?, ?, ?, ?, 1)"),
         {code, name, price10, price9});
}

QVariantList PgServer::prices(const QString& code)
{
    const QList<QVariantList> found =
        rows(QStringLiteral(
                 "SELECT \"金額１０\", \"金額９\" FROM \"GOODSMST\" WHERE \"商品コード\" = ?"),
             {code});
    // An unknown code gives an empty list, while a row with a NULL price gives a null entry in a
    // list of two.
    if (found.isEmpty())
        return {};
    QVariantList prices;
    // rows() gives text, so "1030" becomes the integer 1030 and tests can compare with plain
    // numbers.
    for (const QVariant& value : found.first())
        prices.append(value.isNull() ? QVariant() : QVariant(value.toInt()));
    return prices;
}

int PgServer::terminateClerkSessions()
{
    // Both role and application name must match, so the sessions of tests running in parallel live
    // on. The count is of the sessions signalled.
    const QList<QVariantList> found =
        rows(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE usename = ? AND application_name = ?"),
             {kClerk, m_schema});
    return found.isEmpty() ? -1 : found.first().value(0).toInt();
}
