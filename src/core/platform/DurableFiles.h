// Making what the backup writes survive a power cut: a file synced whole before it takes its
// name, and the folder that holds the name synced after.
#pragma once

#include <QString>

namespace DurableFiles {

// fsync of a file, or of a folder (its entries); false with the file and the OS's reason in
// `error`.
bool sync(const QString& path, QString* error = nullptr);

// Gives the synced file `temporary` the name `destination` and syncs the folder: the file is
// there whole under its name, or not at all.
bool rename(const QString& temporary, const QString& destination, QString* error = nullptr);

// Writes all `size` bytes to `fd`, again after a write cut short or interrupted; false with
// errno set (EIO for a write that took nothing).
bool writeAll(int fd, const char* bytes, qsizetype size);

} // namespace DurableFiles
