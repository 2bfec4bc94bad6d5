// The program's two windows as the entry point makes them, for tests that drive the job.
#pragma once

#include "ScriptedDialogs.h"
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "review/listfrm.h"

#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

class Program
{
public:
    // Runs the start-up; the list window ends the program by closing itself here, and
    // `ended` tells that it did.
    Program()
    {
        if (!m_windows.start())
            return; // refused by the date gate: no list window
        frmList->endProgram = [this] {
            ended = true;
            frmList->allowClose();
            frmList->done(0);
        };
    }
    ~Program()
    {
        if (pendingSteps() != 0)
            ADD_FAILURE() << "the list window was never shown for a step the test scheduled";
        pendingSteps() = 0;
    }

    // F10 on the shown main window: the search, and the list window's modal display when it
    // finds targets.
    static void pressF10OnMainWindow()
    {
        Durmamain->show();
        QTest::keyClick(Durmamain, Qt::Key_F10);
    }

    // Runs `step` once the list window is shown by the search.
    static void whenListShown(const std::function<void()>& step)
    {
        ++pendingSteps();
        poll(step);
    }

    bool ended = false;

private:
    ProgramWindows m_windows;
    static int& pendingSteps()
    {
        static int count = 0;
        return count;
    }
    static void poll(const std::function<void()>& step)
    {
        QTimer::singleShot(0, frmList, [step] {
            if (!frmList->isVisible())
                return poll(step);
            --pendingSteps();
            step();
        });
    }
};

// The whole job as a shop runs it: F10 on the main window, the list (`onList` looks at it
// first), F10 there and "Yes", "入れ替え終了しました", F1. Whether the program ended.
inline bool runWholeJob(const std::function<void()>& onList = {})
{
    ScriptedDialogs dialogs;
    Program program;
    Program::whenListShown([&] {
        if (onList)
            onList();
        dialogs
            .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                    DialogAnswer::Yes)
            .expect(QStringLiteral("入れ替え終了しました"));
        QTest::keyClick(frmList->stg(), Qt::Key_F10);
        QTest::keyClick(frmList->stg(), Qt::Key_F1);
    });
    Program::pressF10OnMainWindow();
    return program.ended;
}
