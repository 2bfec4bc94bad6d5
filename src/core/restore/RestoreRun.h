// One restore of one backup, the way trelvanik-restore does it and the undo window asks for it:
// the run lock, the log completed first, the plan read from the run's record, the goods files
// backed up, then the prices put back in guarded groups with their log lines.
#pragma once

#include "log/LogOutPut.h"
#include "restore/BackupFolders.h"
#include "restore/GoodsRestore.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class BackupGoods;
class GoodsMaster;
class Installation;
class RecordedRun;
class RunLock;

class RestoreRun
{
public:
    enum class Phase {
        Reading,   // the backup and the goods master read side by side (the plan)
        BackingUp, // the goods files copied into a new backup folder
        Restoring, // the prices put back, group by group
    };
    // Called with each phase's start (done 0) and then now and then with its progress.
    std::function<void(Phase phase, qint64 done, qint64 total)> showProgress;

    explicit RestoreRun(const Installation& installation);
    ~RestoreRun();
    RestoreRun(const RestoreRun&) = delete;
    RestoreRun& operator=(const RestoreRun&) = delete;

    // The backup `argument` names (a stamp or its path) and its goods master, opened read-only.
    // Raises AppError for anything but a complete backup directly in this installation's
    // PendrikBAK.
    void choose(const QString& argument);
    const BackupFolders::Folder& folder() const { return m_folder; }
    QString backupFile() const;

    // Makes ready to read the plan on `goods`, the installation's goods master, closed, which
    // outlives this object. `changing`: the run will change the goods master, so it
    // takes the run lock (AppError when another replacement or restore holds it), opens the log,
    // writes what a killed run left out of it, and makes sure the goods master can be written.
    // Otherwise (a dry run) nothing is locked, logged or written. Then reads what the backup's
    // run changed (RefusedBackup when the backup is not this installation's run's).
    void begin(GoodsMaster& goods, bool changing);

    // What would be put back now, changing nothing (RefusedBackup, AppError).
    RestoreResult plan();

    // Backs up the goods files (when there is anything to put back), then puts back `plan`'s
    // goods and logs it, as GoodsRestore::apply does, with the run's own record in the new
    // backup's folder. AppError when the backup fails (nothing put back; logged) or the engine
    // stops the run (the groups committed before stay restored and logged). Only after
    // begin(true).
    RestoreResult putBack(const RestoreResult& plan);

    // Entries of this run the log could not take, since begin(true).
    std::optional<LogOutPut::Failure> logFailure() const;

private:
    void report(Phase phase, qint64 done, qint64 total) const;

    const Installation& m_installation;
    GoodsMaster* m_goods = nullptr;
    BackupFolders::Folder m_folder;
    std::unique_ptr<BackupGoods> m_backup;
    std::unique_ptr<RunLock> m_lock;
    std::unique_ptr<LogOutPut> m_log;
    std::optional<LogOutPut::Mark> m_logStart;
    std::unique_ptr<RecordedRun> m_run;
    std::unique_ptr<GoodsRestore> m_restore;
};
