// The names the goods master's statements use, made in one place.
#pragma once

#include <QString>

namespace SqlNames {

// An SQL identifier in double quotes, a quote inside it doubled: the Japanese field names and
// the table's name always go into a statement quoted, never bare.
QString quoted(const QString& identifier);

} // namespace SqlNames
