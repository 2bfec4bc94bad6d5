// Files that must be regular files: read without ever waiting on a FIFO or opening a device.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace RegularFile {

// The whole content of the regular file at `path` (a symbolic link to one reads as that file).
// Nothing when there is no such file, it cannot be read, or it is no regular file (a folder, a
// FIFO, a socket, a device): such an entry is looked at, never read, so a FIFO without a writer
// never holds the caller up.
std::optional<QByteArray> readAll(const QString& path);

// Why an entry of type `mode` (st_mode, from lstat or fstat) is refused where a regular file is
// wanted, in Japanese ("ファイルではなくフォルダです").
QString notRegular(mode_t mode);

// The system's reason for an errno value, in Japanese with the system's text after it.
QString osReason(int error);

} // namespace RegularFile
