// The one place that assembles the program: the main window with its start-up, the hidden list
// window, and the list window's F10 wired to the price replacement.
#pragma once

class ProgramWindows
{
public:
    // Creates `Durmamain`, not yet started.
    ProgramWindows();
    // Destroys the list window, then the main window, whose destructor writes "終了".
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // Runs the main window's start-up (its AppError propagates); unless the date gate refused
    // the start, creates the hidden `frmList` with its F10 wired. False when refused.
    bool start();
};
