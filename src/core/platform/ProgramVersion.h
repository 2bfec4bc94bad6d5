// The version of the programs, as --version prints it and the package carries it.
#pragma once

#include <QString>

QString programVersion();
