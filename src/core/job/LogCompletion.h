// At start, before the window appears: the lines that an exchange or restore run killed between a
// group's commit and its log lines never wrote ("入れ替え", "戻し"), written from the run's
// record.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class GoodsMaster;
class Installation;
class LogOutPut;

namespace LogCompletion {

// The messages (as the ring stores them) that the run which backed up into `folder` wrote: those
// after the last "バックアップ開始     <folder>". Nothing when that entry has gone round the ring.
std::optional<QSet<QByteArray>> linesOfRun(const QList<QByteArray>& ring, const QString& folder);

// Under the run lock (another program holding it is a run still alive: nothing is done), for
// every backup folder under "PendrikBAK" holding an unfinished run's record ("trelvanik.journal"),
// oldest first: each record of a group not noted as logged gets its line, unless the line stands
// in the log after that run's "バックアップ開始     <folder>", all of them in one write in the
// record's order, timed now; the record is then marked complete. A group with its commit mark
// committed; one without it is settled against the goods master: a record whose goods holds
// other prices than the record's (the group never committed, or the POS changed the goods since)
// gets nothing. The goods master is asked for (`goods`) and opened only when some record needs
// it, and closed again; when it cannot be opened or read, one level-2 line says why and the
// records stay as they are. Never raises. The number of lines written.
int run(const Installation& installation, LogOutPut& log,
        const std::function<GoodsMaster&()>& goods);
// The same for a caller that holds the run lock already (a restore, before it reads the log).
int runHoldingLock(const Installation& installation, LogOutPut& log,
                   const std::function<GoodsMaster&()>& goods);

} // namespace LogCompletion
