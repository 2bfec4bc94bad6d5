// The copy of the POS goods data files taken before the prices are exchanged.
#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

class GoodsMaster;
class LogOutPut;

// Why a backup failed (which file, and the system's or the engine's reason) goes to its caller
// and to standard error under this category; the operation log keeps only its own lines.
Q_DECLARE_LOGGING_CATEGORY(lcBackup)

// Copies the POS goods data files into a new time-stamped backup folder.
class GoodsBackup
{
public:
    // Makes the backup folder installDir + "/PendrikBAK/" + yyyyMMddhhmmss (local time from
    // Clock::now()), a folder that must not exist yet, logs "バックアップ開始     " + that folder
    // at level 0, and copies into it every "GOODS*.*" entry of dataDir except the GOODSMENU
    // ones and the engine's companion files of the goods master (-journal, -wal, -shm). The
    // goods master itself is copied by its engine, as committed at one moment, and checked.
    // `goods`, when given, adds what the data files do not hold of the goods master (a server's
    // table: its snapshot) after the files; its failure fails the backup.
    //
    // The copies are made in "<stamp>.partial", synced, and the folder takes its stamp only
    // once every copy is there, so a stamped folder always holds a complete backup; a
    // ".partial" folder that a killed backup left is removed by the next backup. Nothing below
    // the installation folder is reached through a symbolic link: "PendrikBAK", the backup
    // folder and every copy are opened relative to their opened folder without following one,
    // and a link in their place fails the backup with a cause naming it. The goods files read
    // may be links to regular files.
    //
    // The stamped folder of a backup that succeeded (the one "バックアップ開始" names). An error
    // when the folder exists or cannot be made, at the first entry that is no regular file or
    // cannot be copied (a full disk, a file-size limit), and when nothing at all was copied; the
    // partial folder is then removed. Its cause is one line fit to show a shop user: the file
    // and the system's or the engine's reason
    // ("/srv/pos/PendrikBAK/20191001023001: Permission denied"), that reason also kept apart as
    // its detail; a copy is named by its path in the stamped folder.
    static Result<QString> run(const QString& installDir, const QString& dataDir, LogOutPut& log,
                               GoodsMaster* goods = nullptr);
    static QString folderFor(const QString& installDir, const QDateTime& when);
    // The same for the stamp yyyyMMddhhmmss: the folder the log names for that backup.
    static QString folderFor(const QString& installDir, const QString& stamp);
    // What the log keeps of a backup that failed: "バックアップに失敗" and its cause, at level 2.
    static void logFailure(LogOutPut& log, const QString& cause);
    // The line a backup into `folder` begins with: "バックアップ開始     " + folder. What follows
    // it in the log is that run's.
    static QString startLine(const QString& folder);
};
