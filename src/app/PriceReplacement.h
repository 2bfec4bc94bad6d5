// The list window's F10: ask, back up the goods data, exchange the target prices, report.
#pragma once

class TDurmamain;
class TfrmList;

void runPriceReplacement(TfrmList& list, TDurmamain& mainWindow);
