// The list window's F10: ask, back up the goods data, exchange the target prices, report.
#pragma once

class RunState;
class TfrmList;

void runPriceReplacement(TfrmList& list, RunState& run);
