// The list window's F10: ask, run the replacement job off the window's thread, show its outcome.
#pragma once

class RunState;
class TfrmList;

void runPriceReplacement(TfrmList& list, RunState& run);
