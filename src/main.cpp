// Entry point: the main window (with its start-up), the hidden list window, the message loop.
#include "app/PriceReplacement.h"
#include "app/mainfrm.h"
#include "platform/HandlerGuard.h"
#include "review/listfrm.h"

#include <QApplication>

namespace {

void createWindows()
{
    Durmamain = new TDurmamain();
    Durmamain->runStartup();
    if (Durmamain->startRefused())
        return;
    frmList = new TfrmList();
    frmList->onReplace = [] { runPriceReplacement(*frmList, *Durmamain); };
    Durmamain->show();
    QApplication::exec();
}

void destroyWindows()
{
    delete frmList;
    frmList = nullptr;
    delete Durmamain; // writes the log's last line, "終了"
    Durmamain = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
    runGuarded(createWindows); // an error that escapes is shown, then the program ends
    destroyWindows();
    return 0;
}
