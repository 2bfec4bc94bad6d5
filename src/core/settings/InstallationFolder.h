// Where the POS is installed: the registry value INSTALLDIR. Each reader reads it for itself.
#pragma once

#include <QString>

namespace InstallationFolder {

// HKEY_LOCAL_MACHINE "SOFTWARE\VELMORA\VORDA", "INSTALLDIR"; empty when missing.
// A value of another type than text raises AppError.
QString read();

} // namespace InstallationFolder
