// Entry point: the program's windows, the start-up, the message loop; always exit code 0.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write; it never ends the program
    // The command line is not read. Qt sees the program's name alone, so that none of its own
    // options (-platform, -style, -reverse, -qwindowtitle, -qwindowgeometry, ...) take effect.
    char fallbackName[] = "trelvanik";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
    QApplication::setApplicationVersion(programVersion());
    // The menu entry's icon on every window: the installed theme's, else the program's own copy.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("trelvanik"),
                                                 QIcon(QStringLiteral(":/icons/trelvanik.svg"))));
    QApplication::setDesktopFileName(QStringLiteral("trelvanik"));
    // The message boxes' buttons in the machine's language, under the program's Japanese texts.
    installQtTranslation();
    ProgramWindows windows;
    // An error that escapes the start-up or the loop is shown, then the program ends.
    runGuarded([&windows] {
        if (!windows.start())
            return;
        Durmamain->show();
        QApplication::exec();
    });
    return 0;
}
