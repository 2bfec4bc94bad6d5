// Fuzzes the reading of a run's record ("trelvanik.journal" of a backup folder, read at the next
// start): any bytes are read without a crash, and what is read back is what a journal holding
// those records says again.
#include "FuzzFiles.h"
#include "job/RunRecord.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = FuzzFiles::pathOf("read");
    QDir().mkpath(folder);
    FuzzFiles::write(folder + QLatin1Char('/') + RunRecord::kFileName,
                     FuzzFiles::bytesOf(data, size));
    const Result<std::vector<RunRecord::Record>> records = RunRecord::unlogged(folder);
    if (!records || records->empty())
        return 0;

    // Written again as one group of a new journal, the records read back the same.
    const QString again = FuzzFiles::pathOf("again");
    QDir(again).removeRecursively();
    QDir().mkpath(again);
    {
        (void)RunRecord::create(again, QStringLiteral("20191001090000"),
                                QByteArrayLiteral("0123456789abcdef0123456789abcdef"));
        RunRecord journal(again);
        journal.writeGroup(*records);
    }
    const Result<std::vector<RunRecord::Record>> readAgain = RunRecord::unlogged(again);
    FuzzFiles::check(readAgain && *readAgain == *records,
                     "a journal's records read back as written");
    return 0;
}
