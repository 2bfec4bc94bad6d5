// Where the database alias of the goods master is resolved: the machine's registry file names
// the engine, the embedded SQLite file by default.
#pragma once

#include <QString>

namespace GoodsAlias {

// Below HKEY_LOCAL_MACHINE; the alias name follows ("...\Aliases\VORDA").
inline const QString kKeyPrefix = QStringLiteral("SOFTWARE\\Trelvanik\\Aliases\\");
inline const QString kDriverValue = QStringLiteral("DRIVER");
inline const QString kConnectValue = QStringLiteral("CONNECT");
inline const QString kTableValue = QStringLiteral("TABLE");
inline const QString kSqliteDriver = QStringLiteral("SQLITE");
inline const QString kPostgresDriver = QStringLiteral("POSTGRESQL");

} // namespace GoodsAlias
