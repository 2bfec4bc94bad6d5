// The copy of the POS goods data files taken before the prices are exchanged.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

class GoodsMaster;
class LogOutPut;

// Why a backup failed (which file, and the system's or the engine's reason) goes to standard
// error under this category; the operation log keeps only its own lines.
Q_DECLARE_LOGGING_CATEGORY(lcBackup)

// Copies the POS goods data files into a new time-stamped backup folder.
class GoodsBackup
{
public:
    // Creates installDir + "/PendrikBAK/" + yyyyMMddhhmmss (local time from Clock::now()), a
    // folder that must not exist yet, logs "バックアップ開始     " + that folder at level 0, and
    // copies into it every "GOODS*.*" entry of dataDir except the GOODSMENU ones and the
    // engine's companion files of the goods master (-journal, -wal, -shm). The goods master
    // itself is copied by its engine, as committed at one moment, and checked. Both folders are
    // synced at the end. False, with the cause on standard error, when the folder exists or
    // cannot be made, at the first entry that is no regular file or cannot be copied, and when
    // nothing at all was copied. `goods`, when given, adds what the data files do not hold of
    // the goods master (a server's table: its snapshot) after the files; its failure fails the
    // backup.
    // `cause`, when given, receives the failure's file and reason in one line.
    static bool run(const QString& installDir, const QString& dataDir, LogOutPut& log,
                    GoodsMaster* goods = nullptr, QString* cause = nullptr);
    static QString folderFor(const QString& installDir, const QDateTime& when);
};
