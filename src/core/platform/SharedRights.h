// The rights of what the programs make in the POS's folders: those the folder gives its group.
#pragma once

#include "platform/Result.h"

#include <QString>

#include <sys/types.h>

// A shop shares its installation with a group (the POS's user and the back-office users): a
// file or folder one of them makes must be usable by the others, whatever that user's umask,
// and no more open than the folder it is made in.
namespace SharedRights {

// The permission bits an entry made in a folder of mode `folderMode` gets:
// - the owner: what `wanted` gives the owner;
// - the group: what the folder gives its group (read, write; enter, for a folder), within
//   `wanted`; when `sameGroup` is false (the entry could not take the folder's group), only
//   what the folder gives everyone else;
// - everyone else: read (and enter, for a folder) where the folder gives it, within `wanted`;
//   never write.
// A folder keeps the set-group-ID bit the system gave it under a set-group-ID folder.
mode_t modeFor(mode_t folderMode, mode_t wanted, bool isFolder, bool sameGroup = true);

// The mode a copy of a file of mode `source` asks for: readable only by those who could read
// the source, writable by its owner and, where they could read it, the group.
mode_t wantedForCopy(mode_t source);

// Gives the entry open as `fd`, just made in the folder open as `folder`, the folder's group
// (what a set-group-ID folder gives anyway; taken where the system lets this process, as it
// always does root) and the mode modeFor() says. `wanted` as the mode argument of open()
// (0666 for a file, 0777 for a folder). A FileSystem error "shown: reason", with errno set,
// when the system refuses the mode.
Result<void> give(int fd, int folder, const QString& shown, mode_t wanted);

// As give(), the folder opened by its path.
Result<void> giveIn(int fd, const QString& folderPath, const QString& shown, mode_t wanted);

} // namespace SharedRights
