// Entry point of trelvanik-undo: the window in which the clerk takes back one exchange.
#include "platform/AppError.h"
#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"
#include "settings/Installation.h"
#include "undo/UndoWindow.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

#include <csignal>
#include <optional>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write; it never ends the program
    // The command line is not read: Qt sees the program's name alone, as trelvanik's does.
    char fallbackName[] = "trelvanik-undo";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("trelvanik-undo"));
    QApplication::setApplicationVersion(programVersion());
    // The message boxes' buttons in the machine's language, under the program's Japanese texts.
    installQtTranslation();
    std::optional<Installation> installation;
    try {
        installation = Installation::read();
        installation->requireFolder();
    } catch (const AppError& error) {
        // Nothing to undo without the installation: the cause, then the end.
        Dialogs::error(nullptr, QStringLiteral("入れ替えを取り消せません\n") + error.message(),
                       QStringLiteral("エラー"));
        return 2;
    }
    UndoWindow window(*installation);
    window.show();
    runGuarded([&window] { window.reload(); });
    runGuarded([] { QApplication::exec(); });
    return 0;
}
