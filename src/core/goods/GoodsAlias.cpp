// Resolves the database alias of the goods master from what the registry file said of it.
#include "GoodsAlias.h"

#include "GoodsMaster.h"
#include "PostgresGoodsMaster.h"
#include "SqliteGoodsMaster.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include <atomic>

namespace {
constexpr int kDefaultLockWait = -1;
// Read wherever a goods master is made, set by a test on its own thread.
std::atomic<int> fileLockWaitMs{kDefaultLockWait};
} // namespace

void GoodsAlias::setFileLockWaitMs(std::optional<int> ms)
{
    fileLockWaitMs.store(ms ? *ms : kDefaultLockWait);
}

std::unique_ptr<GoodsMaster> goodsMasterFor(const Installation& installation)
{
    const AliasEntry& alias = installation.goodsAlias;
    if (!alias.readError.isEmpty())
        throw AppError(alias.readError);
    const QString& driver = alias.driver;
    if (driver.isEmpty() || driver.compare(GoodsAlias::kSqliteDriver, Qt::CaseInsensitive) == 0) {
        const int lockWait = fileLockWaitMs.load();
        auto file = std::make_unique<SqliteGoodsMaster>(
            installation.goodsMasterPath(),
            lockWait == kDefaultLockWait ? SqliteGoodsMaster::kDefaultBusyTimeoutMs : lockWait);
        file->setFolderSource(installation.dataDirSource());
        return file;
    }
    if (driver.compare(GoodsAlias::kPostgresDriver, Qt::CaseInsensitive) == 0) {
        // libpq waits for a server that does not answer as long as the system's TCP does. Its
        // bound goes in the environment, not into "CONNECT": a keyword there would override
        // what a service file says. The environment's own value, where set, stays.
        if (!qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT"))
            qputenv("PGCONNECT_TIMEOUT",
                    QByteArray::number(alias.timeoutSeconds > 0
                                           ? alias.timeoutSeconds
                                           : GoodsAlias::kDefaultTimeoutSeconds));
        return std::make_unique<PostgresGoodsMaster>(alias.connect, alias.table);
    }
    throw AppError(
        QStringLiteral("データベース別名 %1 のドライバ %2 には対応していません"
                       "（使えるのは %3 と %4）")
            .arg(alias.name, driver, GoodsAlias::kSqliteDriver, GoodsAlias::kPostgresDriver));
}
