// The backup folders "PendrikBAK/yyyymmddhhnnss" of an installation and the goods master each
// holds.
#pragma once

#include <QList>
#include <QString>

namespace BackupFolders {

struct Folder
{
    QString stamp; // the folder's name, 14 digits
    QString path;
};

// installDir + "/PendrikBAK" (the name matched without regard to case).
QString root(const QString& installDir);

// The backups below root(), newest first: the folders named by a 14-digit stamp that hold a
// complete backup, a goods master (see goodsMasterFile) and no temporary copy of the engines
// (".snapshot-…", "….partial", left by a backup killed part-way). Symbolic links are not
// followed: a link in root()'s place raises AppError naming it, a linked folder is no backup.
// No root: none.
QList<Folder> list(const QString& installDir);

// The backup an argument names: a stamp, or the path of that same folder directly in root().
// Raises AppError naming the argument for any other path, a link, a missing folder or one that
// holds no complete backup: a restore puts back only a backup of this installation.
Folder resolve(const QString& installDir, const QString& argument);

// The goods master a backup folder holds: the copied "GOODSMST.DB" (name matched without regard
// to case) or the server snapshot "VORDA_GOODSMST.sqlite", a regular file, not a link. With both
// present the snapshot wins when `aliasIsServer`, the copied file otherwise. Raises AppError
// when the folder holds neither.
QString goodsMasterFile(const QString& folder, bool aliasIsServer);

} // namespace BackupFolders
