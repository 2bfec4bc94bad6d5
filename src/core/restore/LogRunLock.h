// The lock that keeps one replacement or restore run at a time on an installation.
#pragma once

#include "RestoreCommand.h"

// A write lock on the byte just past the largest log in the installation's "Trelvanik.LOG",
// held by an open of the file of its own; it ends with its holder, however the process ends.
RestoreCommand::RunLockFactory logRunLock();
