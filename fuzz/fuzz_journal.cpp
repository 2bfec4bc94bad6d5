// Fuzzes the reading of a run's journal ("trelvanik.journal" of a backup folder, read at the next
// start): any bytes are read without a crash, and what is read back is what a journal holding
// those records says again.
#include "FuzzFiles.h"
#include "job/ExchangeJournal.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = FuzzFiles::pathOf("read");
    QDir().mkpath(folder);
    FuzzFiles::write(folder + QLatin1Char('/') + ExchangeJournal::kFileName,
                     FuzzFiles::bytesOf(data, size));
    const std::optional<std::vector<ExchangeJournal::Record>> records =
        ExchangeJournal::unlogged(folder);
    if (!records || records->empty())
        return 0;

    // Written again as one group of a new journal, the records read back the same.
    const QString again = FuzzFiles::pathOf("again");
    QDir(again).removeRecursively();
    QDir().mkpath(again);
    {
        ExchangeJournal journal(again);
        journal.writeGroup(*records);
    }
    FuzzFiles::check(ExchangeJournal::unlogged(again) == records,
                     "a journal's records read back as written");
    return 0;
}
