// The backups of an installation as a restore would see them now: for each, how many goods its
// run exchanged and how many a restore would put back, or why it cannot be used; and the run's
// goods, each with what a restore would do to it. What trelvanik-restore lists and the undo
// window shows.
#pragma once

#include "goods/GoodsMaster.h"
#include "restore/BackupFolders.h"
#include "restore/RecordedRun.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Installation;

// One goods of a backup's run.
struct RunGoods
{
    enum class State {
        PutBack, // holds what the run stored: a restore puts back the backup's prices
        Changed, // changed since in another way: left alone
        Missing, // no longer in the goods master: left alone
    };
    QString code;
    QString name;
    std::optional<GoodsPrices> now; // what the goods master holds now; none: missing
    GoodsPrices backup;             // what the backup holds
    State state = State::PutBack;
    // What the goods master holds now as the price at the current rate and at the previous one,
    // by the installation's "UseUnitPrice" (none: missing).
    std::optional<qint32> newPrice;
    std::optional<qint32> oldPrice;

    // "戻す", "変更あり", "該当なし".
    static QString stateText(State state);
};

// One backup folder.
struct BackupRun
{
    enum class Status {
        Usable,     // a restore would use it
        Refused,    // its record is not this installation's run's (RefusedBackup)
        Unreadable, // its goods master or the goods master cannot be read
    };
    BackupFolders::Folder folder;
    Status status = Status::Usable;
    QString reason; // Refused, Unreadable: why, in Japanese
    RecordedRun::Source source = RecordedRun::Source::Record;
    qint64 exchanged = 0;        // goods the run exchanged (its record, or its log lines)
    qint64 restorable = 0;       // goods a restore would put back now
    std::vector<RunGoods> goods; // the run's goods, in code order (Usable only)

    bool usable() const { return status == Status::Usable; }
    // The folder's stamp as "yyyy/MM/dd hh:mm:ss" (a row of dashes for a stamp that is no time).
    QString time() const;
};

class BackupRuns
{
public:
    // `goods`: the installation's goods master, open; it outlives this object.
    BackupRuns(const Installation& installation, GoodsMaster& goods);

    // Called with the goods read of a backup and its total, from 0 on for each backup.
    std::function<void(qint64 done, qint64 total)> showProgress;

    // One backup, changing nothing. A backup that cannot be read comes back Unreadable with the
    // cause: one bad folder hides none of the others.
    BackupRun read(const BackupFolders::Folder& folder);
    // Every backup of the installation, newest first (BackupFolders::list; AppError for a link in
    // PendrikBAK's place).
    std::vector<BackupRun> readAll();

private:
    const Installation& m_installation;
    GoodsMaster& m_goods;
    // The log's messages, read once and only for a backup without a record.
    std::optional<std::optional<QList<QByteArray>>> m_ring;
};
