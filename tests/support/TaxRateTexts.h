// TaxRate.ini texts that tests of several folders read, with CR LF line ends as the POS writes.
#pragma once

namespace TaxRateTexts {

// Three periods under the names "1", "2", "3": 3% from 1989/04/01 to 1997/03/31, 5% to
// 2014/03/31, 8% from 2014/04/01 with no end.
inline constexpr const char* kThreePeriods =
    "[1]\r\nFROM_DATE=1989/04/01\r\nTO_DATE=1997/03/31\r\nTAX_RATE=3\r\n"
    "[2]\r\nFROM_DATE=1997/04/01\r\nTO_DATE=2014/03/31\r\nTAX_RATE=5\r\n"
    "[3]\r\nFROM_DATE=2014/04/01\r\nTAX_RATE=8\r\n";

} // namespace TaxRateTexts
