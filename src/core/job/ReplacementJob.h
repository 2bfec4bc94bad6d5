// One run of the price replacement once the user has said Yes: the run lock, the write check,
// the backup, the exchange in groups, the summary line, and what came of it. Shows nothing: the
// list window shows the outcome.
#pragma once

#include "platform/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class RunLock;
class RunState;

// Copies the goods data files of the run's data folder into a new backup folder under its
// installation folder. The backup's folder once it is done; an error saying which file and why
// when a copy failed or there was nothing to copy.
Result<QString> BackupGoodsFiles(RunState& run);

class ReplacementJob
{
public:
    enum class Phase {
        BackingUp,  // the goods master can be written; the backup starts
        Exchanging, // the backup is done; the exchange starts at "進捗状況 0 %"
    };

    struct Outcome
    {
        enum class Kind {
            Refused,      // another run holds the installation: nothing done, nothing logged
            BackupFailed, // nothing changed; logBackupFailure() once the user has been told
            Stopped,      // an error stopped the run (logged at level 2); earlier groups stay
            Partial,      // the run went through, but not every target was exchanged
            Finished,     // every target exchanged
        };
        Kind kind = Kind::Stopped;
        QString cause; // Refused, BackupFailed, Stopped: why, fit to show the user
        int targets = 0;
        int exchanged = 0;
        // Entries of this run that did not reach the log ("path: reason"), and how many; the
        // log never stops the run, but a run it did not record is not reported as done.
        QString logFailure;
        qint64 lostLogEntries = 0;
    };

    explicit ReplacementJob(RunState& run);
    ~ReplacementJob();

    // Called from the thread that runs the job.
    std::function<void(Phase)> phaseChanged;
    std::function<void(const QString&)> showProgress;

    // Runs the whole replacement. Raises nothing: an error ends the run as Stopped, logged.
    // The run lock is held until this job is destroyed.
    Outcome run();

    // Logs the backup's failure: "バックアップに失敗" and its cause, at level 2.
    void logBackupFailure(const Outcome& outcome);
    // Marks the rows exchanged by this run in the search's results, so that the list shows the
    // exchanged prices.
    void showExchangedRows();

private:
    Outcome exchange();

    RunState& m_run;
    std::unique_ptr<RunLock> m_lock;
    std::vector<int> m_exchangedRows;
};
