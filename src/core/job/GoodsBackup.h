// The copy of the POS goods data files taken before the prices are exchanged.
#pragma once

#include <QDateTime>
#include <QString>

class LogOutPut;

// Copies the POS goods data files into a new time-stamped backup folder.
class GoodsBackup
{
public:
    // Copies every "GOODS*.*" entry of dataDir except the GOODSMENU ones into
    // installDir + "/PendrikBAK/" + yyyyMMddhhmmss (local time from Clock::now()), logging
    // "バックアップ開始     " + that folder at level 0 first. False at the first failed copy,
    // and false when dataDir holds no GOODS entry at all.
    static bool run(const QString& installDir, const QString& dataDir, LogOutPut& log);
    static QString folderFor(const QString& installDir, const QDateTime& when);

private:
    static bool isGoodsMenu(const QString& name);
    static bool copyOver(const QString& source, const QString& destination);
};
