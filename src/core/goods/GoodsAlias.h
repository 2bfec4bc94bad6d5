// Where the database alias of the goods master is resolved: the machine's registry file names
// the engine, the embedded SQLite file by default.
#pragma once

#include "settings/Installation.h"

#include <QString>

#include <memory>
#include <optional>

class GoodsMaster;

namespace GoodsAlias {

inline const QString& kKeyPrefix = Installation::kAliasKeyPrefix;
inline const QString& kDriverValue = Installation::kAliasDriverValue;
inline const QString& kConnectValue = Installation::kAliasConnectValue;
inline const QString& kTableValue = Installation::kAliasTableValue;
inline const QString& kSqliteDriver = Installation::kSqliteDriver;
inline const QString& kPostgresDriver = Installation::kPostgresDriver;
// How long one call of the goods master may last when the alias entry's "TIMEOUT" says nothing.
constexpr int kDefaultTimeoutSeconds = 30;

// How long the file goodsMasterFor opens waits for another program's lock before it counts as
// locked: SqliteGoodsMaster::kDefaultBusyTimeoutMs (2 s) unless set. Tests that hold a lock on
// purpose set it short, so that they do not sit out 2 s of real time for it; std::nullopt puts
// the default back. Nothing else sets it.
void setFileLockWaitMs(std::optional<int> ms);

} // namespace GoodsAlias

// The goods master behind the installation's alias "VORDA", not yet open: a server when the
// registry names one for the alias, otherwise the SQLite file GOODSMST.DB in the data folder.
// Raises AppError for an unknown driver or an alias entry that could not be read. For a server,
// sets PGCONNECT_TIMEOUT to the alias's bound when the environment has none.
std::unique_ptr<GoodsMaster> goodsMasterFor(const Installation& installation);
