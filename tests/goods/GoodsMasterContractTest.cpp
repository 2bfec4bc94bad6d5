// The goods master's contract (tests/support/GoodsMasterContract) on the embedded file.
#include "GoodsMasterContract.h"
#include "GoodsFile.h"
#include "goods/SqliteGoodsMaster.h"

#include <QTemporaryDir>

namespace {

// Runs the shared contract on a fresh SQLite file. It holds two connections: m_file fills and
// reads the table, while m_other plays another user who keeps a lock.
class SqliteEngine : public ContractEngine
{
public:
    SqliteEngine() : m_file(path()), m_other(path()) { m_file.exec(GoodsFile::kStandardTable); }
    void add(const QString& code, const QVariant& name, const QVariant& price10,
             const QVariant& price9) override
    {
        m_file.add(code, name, price10, price9);
    }
    QVariantList prices(const QString& code) override
    {
        // As the server's reader: integers, an empty field a null value.
        QVariantList prices;
        for (const QVariant& value : m_file.prices(code))
            prices.append(value.isNull() ? QVariant() : QVariant(value.toInt()));
        return prices;
    }
    void holdRow(const QString& code) override
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once. That lock covers the whole database,
        // so writers to other rows wait as well. The transaction stays open until release.
        m_other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        m_other.exec(
            QStringLiteral("UPDATE \"GOODSMST\" SET \"部門\" = 2 WHERE \"商品コード\" = ?"),
            {code});
    }
    // Rolling back drops the lock and the change to 部門 together, so the row is as it was before
    // holdRow.
    void release() override { m_other.exec(QStringLiteral("ROLLBACK")); }
    std::unique_ptr<GoodsMaster> makeMaster(int waitMs) override
    {
        return std::make_unique<SqliteGoodsMaster>(path(), waitMs);
    }
    GoodsKey addOddCode(int which, const QVariant& price10, const QVariant& price9) override
    {
        // The length is given for the two raw bytes, and the number follows as digits: 3 gives 01
        // FF 33. FF never occurs in UTF-8, so this code cannot be read as proper text.
        const QByteArray code = QByteArray("\x01\xff", 2) + QByteArray::number(which);
        // A bound QByteArray is stored as a blob. SQLite never treats a blob as equal to a text,
        // so the returned key has to say which of the two it is.
        m_file.exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?, ?, ?, ?, 1)"),
                    {QVariant(code), QStringLiteral("品"), price10, price9});
        return GoodsKey(code, GoodsKey::Stored::Blob);
    }
    void refuseChangesOf(const QStringList& codes) override
    {
        // The codes are joined into a quoted list, so A and B give IN ('A', 'B'). ABORT undoes the
        // refused statement but leaves earlier changes of the same transaction in place.
        m_file.exec(QStringLiteral("CREATE TRIGGER \"refuse\" BEFORE UPDATE ON \"GOODSMST\" "
                                   "WHEN OLD.\"商品コード\" IN ('%1') "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(codes.join(QStringLiteral("', '"))));
    }

private:
    QString path() const { return m_dir.path() + QStringLiteral("/GOODSMST.DB"); }
    // Must stay before the two files: members are built in this order and path() needs the folder.
    // On destruction the files close first, then the folder is removed.
    QTemporaryDir m_dir;
    GoodsFile m_file;
    GoodsFile m_other;
};

std::unique_ptr<ContractEngine> makeSqlite()
{
    return std::make_unique<SqliteEngine>();
}

// Runs each contract test with this engine. Every call of makeSqlite gives a new engine with its
// own temporary folder, so engines share no rows.
INSTANTIATE_TEST_SUITE_P(Engines, GoodsMasterContract,
                         ::testing::Values(ContractEngineMaker{"Sqlite", makeSqlite}),
                         contractEngineName);

} // namespace
