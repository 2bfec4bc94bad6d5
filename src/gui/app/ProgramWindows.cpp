// The one place that assembles the program's windows.
#include "app/ProgramWindows.h"

#include "app/mainfrm.h"
#include "review/PriceReplacement.h"
#include "review/listfrm.h"

ProgramWindows::ProgramWindows()
{
    Durmamain = new TDurmamain();
}

ProgramWindows::~ProgramWindows()
{
    delete frmList;
    frmList = nullptr;
    delete Durmamain;
    Durmamain = nullptr;
}

bool ProgramWindows::start()
{
    Durmamain->runStartup();
    // On refusal frmList stays null, which the destructor's delete accepts.
    if (Durmamain->startRefused())
        return false;
    frmList = new TfrmList();
    // Captures nothing: both globals are looked up when the handler runs, so both windows must
    // still exist then.
    frmList->onReplace = [] { runPriceReplacement(*frmList, Durmamain->run()); };
    return true;
}
