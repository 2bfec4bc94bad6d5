// Entry point of trelvanik-check: lists the goods whose prices must be exchanged, changing nothing.
#include "check/BoundedWork.h"
#include "check/CheckCommand.h"
#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The program's one application object. What every tool sets up on it (its name, Qt's own
    // messages in Japanese) goes right here, before anything reads the arguments.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(CheckCommand::kProgramName);
    QCoreApplication::setApplicationVersion(programVersion());
    installQtTranslation();

    QTextStream out(stdout);
    QTextStream err(stderr);
    CheckCommand command(out, err);
    const int code = command.run(QCoreApplication::arguments());
    out.flush();
    err.flush();
    // A check left running past its bound may still hold a connection and touch the core's
    // state: the program ends without waiting for it or tearing anything down under it.
    if (BoundedWork::abandoned()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
