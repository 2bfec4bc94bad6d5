// The log file on disk, shared by the log writer and the run lock: opening and the two locks.
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace LogFile {

constexpr int kRecordSize = 122;
constexpr int kEntryCount = 50000;

// Both locks are open-file-description locks, so they belong to one open of the file (not to
// the process) and closing another descriptor of the file never drops them. They cover
// different bytes and so never meet:
// - an entry's read of the header and its two writes hold the header record;
constexpr off_t kEntryLockStart = 0;
constexpr off_t kEntryLockLength = kRecordSize;
// - a replacement run holds the first byte past the largest log, which no write ever touches.
constexpr off_t kRunLockStart = off_t(kEntryCount + 1) * kRecordSize;
constexpr off_t kRunLockLength = 1;

// The header text of a record: `text` cut or blank-padded to 120 bytes, then CR LF.
QByteArray record(QByteArray text);
// Makes the text appended to `records` since `start` one record, as record() does.
void endRecord(QByteArray& records, qsizetype start);

// Writes all of `bytes` at `offset`; false when the file refuses them.
bool writeAt(int fd, const QByteArray& bytes, off_t offset);

// The path of the log at `path` as it is on disk: its name matched without regard to case.
QString locate(const QString& path);

// Opens the log at `located` (a path locate() gave) for reading and writing; when no file is
// there, first creates it holding only the header of an empty ring ("0"). The log must be a
// regular file: a symbolic link in its place is refused, never followed, and so is any other
// entry that is no regular file (a folder, a FIFO, a device), which is never opened either. The
// descriptor; a FileSystem error ("path: reason", the reason alone as its detail, in Japanese:
// "アクセス権がありません（Permission denied）", "ファイルではなく FIFO です"), with errno set,
// when it cannot be opened.
Result<int> openOrCreate(const QString& located);

// A write lock on [start, start + length) of this open file, without waiting: true when taken;
// false with errno EAGAIN when another open of the file holds it, other errno values when the
// file system refuses the lock.
bool tryLock(int fd, off_t start, off_t length);
void unlock(int fd, off_t start, off_t length);

} // namespace LogFile
