// Fuzzes the tax-rate schedule: an arbitrary VORDA.INI and TaxRate.ini, then both lookups on a
// few days.
#include "FuzzFiles.h"
#include "platform/IniFile.h"
#include "settings/TaxRate.h"

#include <cstdlib>

namespace {

// The input holds VORDA.INI, this line, then TaxRate.ini; without it, all is TaxRate.ini.
const QByteArray kSeparator = "\n@@TaxRate.ini@@\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzFiles::bytesOf(data, size);
    // Only the first separator splits, so a later one stays inside the rates. With the 17-byte
    // separator at offset 5, the first 5 bytes become VORDA.INI and the rates start at byte 22.
    const qsizetype split = input.indexOf(kSeparator);
    const QByteArray vorda = split < 0 ? QByteArray() : input.left(split);
    const QByteArray rates = split < 0 ? input : input.mid(split + kSeparator.size());
    FuzzFiles::write(FuzzFiles::pathOf("TaxRate.ini"), rates);

    const TaxRate schedule =
        TaxRate::load(IniFile::fromContent(vorda), FuzzFiles::pathOf("TaxRate.ini"));
    FuzzFiles::check(schedule.periods().size() ==
                         static_cast<size_t>(schedule.sectionNames().size()),
                     "one period per section name");
    // Fixed days far before and far after ordinary dates, plus the last minute of one day and the
    // midnight that follows it, so lookups run even when the schedule has no periods.
    std::vector<TDateTime> days = {
        DateTime::fromDateTime(QDate(1980, 6, 1)),
        DateTime::fromDateTime(QDate(2014, 3, 31), QTime(23, 59)),
        DateTime::fromDateTime(QDate(2014, 4, 1)),
        DateTime::fromDateTime(QDate(2019, 10, 1), QTime(12, 0)),
        DateTime::fromDateTime(QDate(2200, 1, 1)),
    };
    // The schedule's own limits are where the date comparisons turn. The cap of 16 periods keeps a
    // huge input from slowing the run: at most 32 days join the 5 fixed ones.
    for (size_t i = 0; i < schedule.periods().size() && i < 16; ++i) {
        days.push_back(schedule.periods()[i].FROM_DATE);
        days.push_back(schedule.periods()[i].TO_DATE);
    }
    for (const TDateTime day : days) {
        schedule.GetRevisionDate(day);
        schedule.GetPreviousRate(day);
    }
    return 0;
}
