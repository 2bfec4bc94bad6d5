// Entry point: the program's windows, the start-up, the message loop; always exit code 0.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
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
