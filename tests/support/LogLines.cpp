/*
 * Cuts a log file into fixed 122-byte records, the first a header holding the last entry's number,
 * and decodes the others in file order.
 */
#include "LogLines.h"

#include "TestFiles.h"
#include "platform/Cp932.h"

namespace LogLines {

QList<Entry> read(const QString& path)
{
    const QByteArray bytes = TestFiles::read(path);
    QList<Entry> entries;
    if (bytes.size() < 122)
        return entries;
    const int last = bytes.left(5).trimmed().toInt();
    // Stops at the last whole record: a file of 366 bytes yields at most entries 1 and 2, whatever
    // the header says.
    for (int k = 1; k <= last && (k + 1) * 122 <= bytes.size(); ++k) {
        const QByteArray text = bytes.mid(k * 122, 120);
        Entry entry;
        entry.dateTime = QString::fromLatin1(text.left(19));
        const QByteArray rest = text.mid(20);
        if (rest.startsWith('[')) {
            entry.tag = QString::fromLatin1(rest.left(5));
            entry.message = Cp932::decode(rest.mid(6)).trimmed();
        } else {
            // Without a bracketed tag the message starts right after the separator, and the tag
            // stays empty.
            entry.message = Cp932::decode(rest.mid(1)).trimmed();
        }
        entries.append(entry);
    }
    return entries;
}

QStringList messages(const QString& path)
{
    QStringList result;
    for (const Entry& entry : read(path))
        result.append(entry.message);
    return result;
}

} // namespace LogLines
