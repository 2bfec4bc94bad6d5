// Entry point: the program's windows, the start-up, the message loop. Exit code 0, except 2 when
// no display can be reached: a program that could not start is no success.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "widgets/HandlerGuard.h"
#include "widgets/ProgramStart.h"

int main(int argc, char** argv)
{
    const ProgramStart start(argc, argv, "trelvanik", QStringLiteral("Trelvanik"));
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
