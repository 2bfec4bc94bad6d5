// The goods master's contract (tests/support/GoodsMasterContract) on a database server.
#include "GoodsMasterContract.h"
#include "PgServer.h"
#include "goods/PostgresGoodsMaster.h"

namespace {

// Runs the shared goods master contract against PostgreSQL by giving it an engine that owns one
// schema on the test server. Rows are added and read back through the administrator's first
// session and a row is locked through the second, while the goods master under test connects as
// the clerk. These are separate sessions, so a lock held here really blocks the store being
// tested. The suite gets its engine from makePostgres(), which gives null when no server answers.
class PostgresEngine : public ContractEngine
{
public:
    PostgresEngine() { m_server.createStandardTable(); }
    void add(const QString& code, const QVariant& name, const QVariant& price10,
             const QVariant& price9) override
    {
        m_server.add(code, name, price10, price9);
    }
    QVariantList prices(const QString& code) override { return m_server.prices(code); }
    void holdRow(const QString& code) override
    {
        // The transaction is left open after the UPDATE, so the row stays locked until release()
        // rolls back, which also undoes the change of 部門.
        m_server.execOther(QStringLiteral("BEGIN"));
        m_server.execOther(
            QStringLiteral("UPDATE \"GOODSMST\" SET \"部門\" = 2 WHERE \"商品コード\" = ?"),
            {code});
    }
    void release() override { m_server.execOther(QStringLiteral("ROLLBACK")); }
    std::unique_ptr<GoodsMaster> makeMaster(int waitMs) override
    {
        return std::make_unique<PostgresGoodsMaster>(m_server.clerkConnect(),
                                                     PostgresGoodsMaster::kDefaultTable, waitMs);
    }
    GoodsKey addOddCode(int which, const QVariant& price10, const QVariant& price9) override
    {
        // Quotes, braces, a comma, a backslash and the word NULL all mean something in SQL, array
        // or COPY text, so the code survives only when it is passed as plain data.
        const QString code = QStringLiteral("1000 \"{a,b}\" \\N NULL, ' %1").arg(which);
        m_server.add(code, QStringLiteral("品"), price10, price9);
        return GoodsKey(code);
    }
    void refuseChangesOf(const QStringList& codes) override
    {
        m_server.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql "
                                     "AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$"));
        // Codes a and b give IN ('a', 'b'). They go into the text unescaped, so none may hold an
        // apostrophe.
        m_server.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"GOODSMST\" "
                                     "FOR EACH ROW WHEN (OLD.\"商品コード\" IN ('%1')) "
                                     "EXECUTE FUNCTION refuse()")
                          .arg(codes.join(QStringLiteral("', '"))));
    }

private:
    PgServer m_server;
};

// The server's engine, or none when there is no server: the case is then skipped (failed when
// CI=true).
void requireServer()
{
    // The macro returns from the function it stands in, and gtest allows that only in a void
    // function, hence this helper.
    REQUIRE_PG_SERVER();
}

std::unique_ptr<ContractEngine> makePostgres()
{
    requireServer();
    // The return inside requireServer() ends only that function, so its outcome has to be asked
    // for here.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure())
        return nullptr;
    return std::make_unique<PostgresEngine>();
}

INSTANTIATE_TEST_SUITE_P(Engines, GoodsMasterContract,
                         ::testing::Values(ContractEngineMaker{"Postgres", makePostgres}),
                         contractEngineName);

} // namespace
