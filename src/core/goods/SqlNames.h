// The names the goods master's statements and connections use, made in one place.
#pragma once

#include <QString>

namespace SqlNames {

// An SQL identifier in double quotes, a quote inside it doubled: the Japanese field names and
// the table's name always go into a statement quoted, never bare.
QString quoted(const QString& identifier);

// A Qt Sql connection name no other connection of the process has; `purpose` says whose it is
// ("goodsmst", "snapshot", ...).
QString uniqueConnectionName(const QString& purpose);

} // namespace SqlNames
