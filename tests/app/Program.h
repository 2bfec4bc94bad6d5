// The program's two windows as the entry point makes them, for tests that drive the job.
#pragma once

#include "app/PriceReplacement.h"
#include "app/mainfrm.h"
#include "review/listfrm.h"

#include <QTimer>

#include <functional>

class Program
{
public:
    // Runs the start-up; the list window ends the program by closing itself here, and
    // `ended` tells that it did.
    Program()
    {
        Durmamain = new TDurmamain();
        Durmamain->runStartup();
        frmList = new TfrmList();
        frmList->onReplace = [] { runPriceReplacement(*frmList, *Durmamain); };
        frmList->endProgram = [this] {
            ended = true;
            frmList->allowClose();
            frmList->done(0);
        };
    }
    ~Program()
    {
        delete frmList;
        frmList = nullptr;
        delete Durmamain;
        Durmamain = nullptr;
    }

    // Runs `step` once the list window is shown by the search.
    static void whenListShown(const std::function<void()>& step)
    {
        QTimer::singleShot(0, frmList, [step] {
            if (frmList->isVisible())
                step();
            else
                whenListShown(step);
        });
    }

    bool ended = false;
};
