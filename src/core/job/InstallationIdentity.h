// The installation's identity: a random name made once, with the first backup, in
// "PendrikBAK/trelvanik.id". Every run's record carries it, so that a backup copied in from
// another shop, even one with the same installation folder, is never taken for this one's.
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace InstallationIdentity {

inline const QString kFileName = QStringLiteral("trelvanik.id");

// The identity kept in the folder open as `backupRoot` ("PendrikBAK", shown as `shownRoot`),
// made there when there is none: 32 hexadecimal digits from the system's random source, written
// and synced before the file takes its name, so that it is there whole or not at all, and never
// through a link. A FileSystem error ("file: reason") when it cannot be read or made.
Result<QByteArray> ensureAt(int backupRoot, const QString& shownRoot);

// The same for the folder at `backupRoot` (a path), opened without following a link.
Result<QByteArray> ensure(const QString& backupRoot);

// The identity kept in `backupRoot` (a path), made by nobody here; nothing when there is none.
// An error when it cannot be read or is damaged.
Result<std::optional<QByteArray>> read(const QString& backupRoot);

} // namespace InstallationIdentity
