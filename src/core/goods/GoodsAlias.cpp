// Resolves the database alias of the goods master from the machine's registry file.
#include "GoodsAlias.h"

#include "GoodsMaster.h"
#include "PostgresGoodsMaster.h"
#include "SqliteGoodsMaster.h"
#include "platform/AppError.h"
#include "platform/RegistryFile.h"

std::unique_ptr<GoodsMaster> goodsMasterForAlias(const QString& alias, const QString& dataDir)
{
    if (alias.compare(QLatin1String("VORDA"), Qt::CaseInsensitive) != 0)
        throw AppError(QStringLiteral("データベース別名 %1 は登録されていません").arg(alias));

    const RegistryFile registry(RegistryFile::defaultPath());
    const QString key = GoodsAlias::kKeyPrefix + alias.toUpper();
    const QString driver = registry.readString(key, GoodsAlias::kDriverValue).trimmed();
    if (driver.isEmpty() || driver.compare(GoodsAlias::kSqliteDriver, Qt::CaseInsensitive) == 0)
        return std::make_unique<SqliteGoodsMaster>(dataDir + QStringLiteral("/GOODSMST.DB"));
    if (driver.compare(GoodsAlias::kPostgresDriver, Qt::CaseInsensitive) == 0)
        return std::make_unique<PostgresGoodsMaster>(
            registry.readString(key, GoodsAlias::kConnectValue),
            registry.readString(key, GoodsAlias::kTableValue));
    throw AppError(
        QStringLiteral("データベース別名 %1 のドライバ %2 には対応していません"
                       "（使えるのは %3 と %4）")
            .arg(alias.toUpper(), driver, GoodsAlias::kSqliteDriver, GoodsAlias::kPostgresDriver));
}
