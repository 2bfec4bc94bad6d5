// The version of the programs, as --version prints it and the package carries it.
#include "ProgramVersion.h"

QString programVersion()
{
    // Set by the build from the project's version, for this file alone.
    return QStringLiteral(TRELVANIK_VERSION);
}
