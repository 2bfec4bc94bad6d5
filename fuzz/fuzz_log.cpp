// Fuzzes the operation log opening an existing file of arbitrary bytes, then writing an entry.
#include "FuzzFiles.h"
#include "log/LogOutPut.h"
#include "log/LogRing.h"
#include "platform/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool clockFixed = [] {
        Clock::setFixed(QDateTime(QDate(2014, 4, 1), QTime(9, 0)));
        return true;
    }();
    (void)clockFixed;

    const QByteArray existing = FuzzFiles::bytesOf(data, size);
    const QString path = FuzzFiles::pathOf("Trelvanik.LOG");
    FuzzFiles::write(path, existing);
    {
        LogOutPut log(path);
        FuzzFiles::check(FuzzFiles::read(path) == existing, "opening writes nothing");
        // The message and level come from the file's own bytes.
        log.Write(existing.left(200), size == 0 ? 0 : static_cast<qint32>(data[0]) - 128);
    }

    // The header names the entry just written, and that entry is one whole record.
    QFile after(path);
    FuzzFiles::check(after.open(QIODevice::ReadOnly), "the log is still there");
    FuzzFiles::check(after.size() >= 2 * LogOutPut::kRecordSize, "a header and an entry");
    const QByteArray header = after.read(LogOutPut::kRecordSize);
    FuzzFiles::check(header.endsWith("\r\n"), "the header is a record");
    bool ok = false;
    const int entry = header.left(5).trimmed().toInt(&ok);
    FuzzFiles::check(ok && entry >= 1 && entry <= LogOutPut::kEntryCount,
                     "a header names 1..50000");
    FuzzFiles::check(after.seek(qint64(entry) * LogOutPut::kRecordSize), "the entry is there");
    const QByteArray record = after.read(LogOutPut::kRecordSize);
    FuzzFiles::check(record.size() == LogOutPut::kRecordSize && record.endsWith("\r\n") &&
                         record.startsWith("2014/04/01 09:00:00 "),
                     "the entry is a record of this moment");
    // Read back, the ring ends with the entry, as the completion at the next start compares it.
    const std::optional<QList<QByteArray>> ring = LogRing::messages(path);
    FuzzFiles::check(ring && !ring->isEmpty() &&
                         ring->last() == LogOutPut::storedMessage(existing.left(200)),
                     "the ring ends with the entry just written, as it is stored");
    return 0;
}
