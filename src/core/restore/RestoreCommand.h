// The command-line restore for the shop's support staff: lists the backups of the installation,
// or puts back the prices one exchange run changed, from its backup.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTextStream;

class RestoreCommand
{
public:
    // Exit codes.
    static constexpr int kAllDone = 0;   // everything that could be restored was
    static constexpr int kLeftAlone = 1; // some goods were left alone (changed since, missing)
    static constexpr int kError = 2;     // no installation, no such backup, engine error, ...

    // Keeps other replacement or restore runs off the installation whose log is at `logPath`
    // while the returned object lives; nullptr, with the reason in `why`, when another run
    // holds it or it cannot be taken.
    using RunLockFactory =
        std::function<std::shared_ptr<void>(const QString& logPath, QString* why)>;

    // The summary goes to `out`, errors and the progress bar to `err`.
    RestoreCommand(QTextStream& out, QTextStream& err, RunLockFactory runLock);

    // Draw a progress bar on `err` for long runs (it is a terminal).
    bool progressBar = false;

    // `arguments` as the program got them, the program's name first.
    int run(const QStringList& arguments);

private:
    int listBackups(const QString& installDir, const QString& dataDir);
    int restore(const QString& installDir, const QString& dataDir, const QString& argument,
                bool dryRun);
    void progress(const QString& phase, qint64 done, qint64 total);
    void endProgress();

    QTextStream& m_out;
    QTextStream& m_err;
    RunLockFactory m_runLock;
    QElapsedTimer m_progressClock;
    QString m_progressPhase;
    int m_progressShown = -1;
    bool m_progressDrawn = false;
};
