// Reads the operation log's ring back: the messages of its entries, oldest first.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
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

// The messages of `ring` after its last entry whose message is `message` (the stored form of
// LogOutPut::storedMessage): what a run that began with that entry and those after it wrote.
// Nothing when no entry holds it: it has gone round.
std::optional<QSet<QByteArray>> messagesAfterLast(const QList<QByteArray>& ring,
                                                  const QByteArray& message);

} // namespace LogRing
