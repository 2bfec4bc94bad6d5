// Entry point of trelvanik-restore: puts back the prices one exchange run changed, from its backup.
#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"
#include "restore/RestoreCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write; it never ends the program
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trelvanik-restore"));
    QCoreApplication::setApplicationVersion(programVersion());
    // The command-line parser's own words ("Usage:", "Unknown option") in the machine's language.
    installQtTranslation();
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    RestoreCommand command(in, out, err);
    command.progressBar = ::isatty(STDERR_FILENO) == 1;
    command.interactive = ::isatty(STDIN_FILENO) == 1;
    // How long a phase runs before its bar shows; a test that must see the bar on a fast
    // machine sets it to 0.
    bool delaySet = false;
    const int delay = qEnvironmentVariableIntValue("TRELVANIK_PROGRESS_AFTER_MS", &delaySet);
    if (delaySet && delay >= 0)
        command.progressAfterMs = delay;
    const int code = command.run(QCoreApplication::arguments());
    out.flush();
    err.flush();
    return code;
}
