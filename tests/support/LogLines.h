// Reads an operation log file back for tests: the entries in the order they were written.
#pragma once

#include <QString>
#include <QStringList>

namespace LogLines {

struct Entry
{
    QString dateTime; // "yyyy/MM/dd hh:mm:ss"
    QString tag;      // "", "[WAR]", "[ERR]" or "[INF]"
    QString message;  // decoded from CP932, trailing blanks removed
};

// Entries 1 .. the header's number (a log that has not wrapped).
QList<Entry> read(const QString& path);
// Just the messages, for comparing sequences.
QStringList messages(const QString& path);

} // namespace LogLines
