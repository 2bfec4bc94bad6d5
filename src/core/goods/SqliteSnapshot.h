// A copy of a SQLite database as committed at one moment, made by the engine itself.
#pragma once

#include "platform/Result.h"

#include <QString>

// A plain file copy of a database that another program is writing may hold half a commit, or
// miss what the engine still keeps in its write-ahead log. The engine's own copy (its online
// backup, under one read transaction) holds the database as committed at one moment; it is
// marked as a file in rollback mode, so it opens without companion files.
class SqliteSnapshot
{
public:
    // How long the copy waits for another program's write lock.
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    // Writes the database at `source` (opened read-write, never created; a hot journal left by
    // a crashed writer is rolled back first, as any reader does) to a temporary name in the
    // folder of `destination`, syncs it, renames it to `destination` and syncs the folder, then
    // checks the copy with quickCheck(). At the first step that fails, its error ("file: cause";
    // Engine when the engine refused, else FileSystem); the temporary file is then removed.
    static Result<void> copy(const QString& source, const QString& destination,
                             int busyTimeoutMs = kDefaultBusyTimeoutMs);

    // Done when "PRAGMA quick_check" on the database at `path` answers "ok" alone; otherwise an
    // Engine error with what it answered (or why it could not ask).
    static Result<void> quickCheck(const QString& path);
};
