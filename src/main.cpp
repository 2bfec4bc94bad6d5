// Entry point: the main window (with its start-up), the hidden list window, the message loop.
#include "app/PriceReplacement.h"
#include "app/mainfrm.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "review/listfrm.h"

#include <QApplication>

#include <exception>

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
    try {
        createWindows();
    } catch (const AppError& error) {
        Dialogs::showUnhandledError(error.message());
    } catch (const std::exception& error) {
        Dialogs::showUnhandledError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Dialogs::showUnhandledError(QString());
    }
    destroyWindows();
    return 0;
}
