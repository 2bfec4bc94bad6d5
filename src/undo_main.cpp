// Entry point of trelvanik-undo: the window in which the clerk takes back one exchange. Exit code
// 0, or 2 when it could not start (no display, no installation).
#include "platform/AppError.h"
#include "settings/Installation.h"
#include "undo/UndoWindow.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"
#include "widgets/ProgramStart.h"

#include <optional>

int main(int argc, char** argv)
{
    const ProgramStart start(argc, argv, "trelvanik-undo", QStringLiteral("trelvanik-undo"));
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
