// A PostgreSQL server for tests, reached through libpq's PG* variables (scripts/test runs the
// suite under pg_virtualenv): a schema of its own per test in the database "trelvanik_test",
// and the program's least-privilege role, whose password only a password file holds.
#pragma once

#include "goods/PgClient.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

class PgServer
{
public:
    // The role the program connects as: SELECT on the table, UPDATE on the two price columns.
    static inline const QString kClerk = QStringLiteral("trelvanik_clerk");
    // The clerk's password: only in the password file the first reachable() writes (and in a
    // pooler's own list of users).
    static inline const QString kClerkPassword = QStringLiteral("clerk-7Hq2-pw");
    static inline const QString kDatabase = QStringLiteral("trelvanik_test");
    static inline const QString kStandardTable = QStringLiteral(
        "CREATE TABLE \"GOODSMST\" (\"商品コード\" text COLLATE \"C\" NOT NULL PRIMARY KEY, "
        "\"商品名\" text, \"金額１０\" integer, \"金額９\" integer, \"部門\" integer)");

    // Whether a server answers the administrator's connection; `why` tells otherwise. The first
    // call moves the administrator's password from PGPASSWORD into a password file, so that
    // the program's connections find theirs there too.
    static bool reachable(QString* why = nullptr);
    // The text for a test without a server: it fails on CI (CI=true) and is skipped elsewhere.
    static bool mustFailWithoutServer();

    // A new schema; nothing in it yet. Use only when reachable().
    PgServer();
    // Drops the schema with everything in it.
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    const QString& schema() const { return m_schema; }
    // The program's connection string: the clerk on this schema, no password in it.
    QString clerkConnect() const;
    // The same for the administrator (who owns the schema).
    QString adminConnect() const;

    // Runs one statement as the administrator, in this schema; fails the test when it fails.
    // Values are bound in order to the statement's '?' marks (or its $1, $2, ...).
    void exec(const QString& sql, const QVariantList& values = {});
    // The rows a query answers as the administrator, each value as text (NULL: a null QVariant);
    // fails the test when it fails.
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});
    // Like exec(), on a second administrator session (to hold locks).
    void execOther(const QString& sql, const QVariantList& values = {});
    // The standard table with the clerk's grants.
    void createStandardTable();
    void grantClerk(const QString& table = QStringLiteral("GOODSMST"));
    void add(const QString& code, const QVariant& name, const QVariant& price10,
             const QVariant& price9);
    QVariantList prices(const QString& code);
    // Ends every session of the clerk on this schema's application name.
    int terminateClerkSessions();

    // libpq's keyword/value pairs of an administrator's connection to the test database.
    static QList<QPair<QByteArray, QByteArray>> adminParameters(const QString& options = {});

private:
    Pg::Result run(Pg::Connection& connection, const QString& sql, const QVariantList& values);

    QString m_schema;
    Pg::Connection m_admin;
    Pg::Connection m_other;
};

// In a test's SetUp: skips or fails (CI) when no server answers.
#define REQUIRE_PG_SERVER()                                                                        \
    do {                                                                                           \
        QString why_;                                                                              \
        if (!PgServer::reachable(&why_)) {                                                         \
            if (PgServer::mustFailWithoutServer())                                                 \
                FAIL() << "no PostgreSQL server (CI=true): " << why_.toStdString();                \
            GTEST_SKIP() << "no PostgreSQL server: " << why_.toStdString();                        \
        }                                                                                          \
    } while (false)
