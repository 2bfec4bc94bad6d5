// Fuzzes the registry file reader: arbitrary file bytes, then the values the program asks for.
#include "FuzzFiles.h"
#include "platform/AppError.h"
#include "platform/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzFiles::pathOf("hklm.reg");
    FuzzFiles::write(path, FuzzFiles::bytesOf(data, size));
    const RegistryFile registry(path);
    const std::pair<const char*, const char*> asked[] = {
        {"SOFTWARE\\VELMORA\\VORDA", "INSTALLDIR"},
        {"SOFTWARE\\VELMORA\\VORDA", ""},
        {"SOFTWARE\\Trelvanik\\Aliases\\VORDA", "DRIVER"},
        {"", "x"},
    };
    for (const auto& [key, value] : asked) {
        try {
            registry.readString(QString::fromLatin1(key), QString::fromLatin1(value));
        } catch (const AppError&) {
            // A value of another type than text: the error the caller shows.
        }
    }
    return 0;
}
