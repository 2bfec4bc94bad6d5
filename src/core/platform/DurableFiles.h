// Making what the backup writes survive a power cut: a file synced whole before it takes its
// name, and the folder that holds the name synced after.
#pragma once

#include "platform/Result.h"

#include <QString>

namespace DurableFiles {

// fsync of a file, or of a folder (its entries); a FileSystem error "file: OS's reason" when it
// fails.
Result<void> sync(const QString& path);

// Gives the synced file `temporary` the name `destination` and syncs the folder: the file is
// there whole under its name, or not at all.
Result<void> rename(const QString& temporary, const QString& destination);

// Writes all `size` bytes to `fd`, again after a write cut short or interrupted; false with
// errno set (EIO for a write that took nothing).
bool writeAll(int fd, const char* bytes, qsizetype size);

} // namespace DurableFiles
