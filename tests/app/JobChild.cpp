// The whole job in a process of its own, for the tests that kill it part-way: start-up, the
// main window's F10, the list window's F10 answered Yes and OK, then F1.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Runs `step` once the list window is shown (modally, by the search).
void whenListShown(const std::function<void()>& step)
{
    QTimer::singleShot(1, [step] {
        if (frmList == nullptr || !frmList->isVisible())
            return whenListShown(step);
        step();
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A user who says Yes to every question and OK to every notice; what the boxes said goes
    // to the standard output, for the test to read.
    Dialogs::setHandler([](const DialogRequest& request) {
        std::printf("box: %s\n", request.text.toUtf8().constData());
        std::fflush(stdout);
        return request.yesNo ? DialogAnswer::Yes : DialogAnswer::Ok;
    });
    ProgramWindows windows;
    if (!windows.start())
        return 2;
    whenListShown([] {
        frmList->btnF10()->click();
        frmList->btnF1()->click(); // ends the program
    });
    Durmamain->show();
    QTimer::singleShot(0, [] { Durmamain->btnF10->click(); });
    QApplication::exec();
    return 0;
}
