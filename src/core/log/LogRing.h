// Reads the operation log's ring back: the messages of its entries, oldest first.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace LogRing {

// The messages (CP932, as LogOutPut::storedMessage gives them: trailing blanks removed) of the
// entries the header names, in the order they were written: after a wrap, the entries past the
// header's one come first. Entries written but not yet named by the header (a write cut short)
// are not among them: the next entry takes their slots. Nothing when the log cannot be read;
// the log is opened read-only, never through a symbolic link, and only when it is a regular
// file.
std::optional<QList<QByteArray>> messages(const QString& logPath);

} // namespace LogRing
