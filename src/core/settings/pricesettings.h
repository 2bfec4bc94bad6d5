// The shop's pricing settings ([Sougaku] of the installation settings file), loaded on first
// use and read-only afterwards.
#pragma once

#include <QString>

// Total-amount (tax-inclusive) pricing in use: SougakuUse reads "YES" in any ASCII case.
bool GetSougakuUse();
// UseUnitPrice, unchanged (default 0).
qint32 GetUseUnitPrice();
// "■" when UseUnitPrice is exactly 1, otherwise "●".
QString GetTitleMark();

// Forgets what was loaded, so that the next getter loads again (tests start each case anew).
void ResetPriceSettings();
