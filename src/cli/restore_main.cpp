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
    const int code = command.run(QCoreApplication::arguments());
    out.flush();
    err.flush();
    return code;
}
