// The command-line restore for the shop's support staff: lists the backups of the installation,
// or puts back the prices one exchange run changed, from its backup.
#pragma once

#include "log/LogOutPut.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <optional>

class Installation;
struct RestoreResult;

class QTextStream;

class RestoreCommand
{
public:
    // Exit codes.
    static constexpr int kAllDone = 0;   // everything that could be restored was
    static constexpr int kLeftAlone = 1; // some targets of the run were left alone (changed
                                         // since, missing), the user said no, or the log did
                                         // not take every line of the restore
    static constexpr int kError = 2;     // no installation, no such backup, engine error, ...

    // The summary goes to `out`, errors, the progress bar and a log that failed to `err`; the
    // answer to the confirmation is read from `in`.
    RestoreCommand(QTextStream& in, QTextStream& out, QTextStream& err);

    // Draw a progress bar on `err` for long runs (it is a terminal).
    bool progressBar = false;
    // ... once a phase has run this long, so that a short run does not flicker.
    qint64 progressAfterMs = 300;
    // Someone answers on `in` (standard input is a terminal): a restore asks before it changes
    // anything. Otherwise it changes nothing without --yes.
    bool interactive = false;

    // `arguments` as the program got them, the program's name first.
    int run(const QStringList& arguments);

private:
    int listBackups(const Installation& installation);
    struct Choice
    {
        bool dryRun = false;
        bool yes = false;
        bool verbose = false;
    };
    int restore(const Installation& installation, const QString& argument, const Choice& choice);
    // Asks on `err` and reads the answer from `in`: true for yes.
    bool confirmed(qint64 goods);
    void progress(const QString& phase, qint64 done, qint64 total);
    void endProgress();
    // Tells on `err` that the log lost lines of this restore: where, why, how many.
    void tellLogFailure(const std::optional<LogOutPut::Failure>& failure);

    QTextStream& m_in;
    QTextStream& m_out;
    QTextStream& m_err;
    QElapsedTimer m_progressClock;
    QString m_progressPhase;
    int m_progressShown = -1;
    bool m_progressDrawn = false;
};
