// The machine's registry (HKEY_LOCAL_MACHINE, read only), kept in a file in the text format
// the registry editor exports (.reg: "Windows Registry Editor Version 5.00" or "REGEDIT4").
#pragma once

#include <QString>

class RegistryFile
{
public:
    // The file named by TRELVANIK_HKLM, otherwise /etc/trelvanik/hklm.reg.
    static QString defaultPath();

    explicit RegistryFile(const QString& path);

    // The text of a string ("..." or hex(1):...) or expandable string (hex(2):...) value, not
    // expanded.
    // No file (or an entry that is no regular file, such as a FIFO: never waited on), key or
    // value: empty text. A value of any other type raises AppError.
    // `keyPath` is below HKEY_LOCAL_MACHINE, e.g. "SOFTWARE\\VELMORA\\VORDA"; key and value
    // names match without regard to case.
    QString readString(const QString& keyPath, const QString& valueName) const;

private:
    QString m_path;
};
