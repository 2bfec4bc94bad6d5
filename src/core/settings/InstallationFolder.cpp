// Where the POS is installed: the registry value INSTALLDIR.
#include "InstallationFolder.h"

#include "platform/RegistryFile.h"

namespace InstallationFolder {

QString read()
{
    return RegistryFile(RegistryFile::defaultPath())
        .readString(QStringLiteral("SOFTWARE\\VELMORA\\VORDA"), QStringLiteral("INSTALLDIR"));
}

} // namespace InstallationFolder
