// Causes told in Japanese: the system's reasons (errno), SQLite's result codes, PostgreSQL's
// SQLSTATE classes and libpq's connection failures, each as one sentence of our own with the
// original text kept after it in parentheses, for support ("ディスクの空きがありません（No
// space left on device）"). The one table the boxes, the log lines and the tools' standard
// error take their causes from.
#pragma once

#include <QString>

#include <sys/types.h>

namespace Causes {

// "sentence（original）", or the sentence alone when there is no original text.
QString withOriginal(const QString& sentence, const QString& original);

// The system's reason for `error` (an errno value).
QString sentenceOfErrno(int error);
QString ofErrno(int error);

// SQLite's result code (primary or extended: the low byte decides) and the engine's message.
QString sentenceOfSqlite(int code);
QString ofSqlite(int code, const QString& engineText);

// A server's SQLSTATE (its class, the first two characters, decides; some states have their
// own) and the server's message.
QString sentenceOfSqlState(const QString& sqlState);
QString ofSqlState(const QString& sqlState, const QString& serverText);

// What failed when libpq could not connect (its failures carry no SQLSTATE: told by libpq's
// own message).
enum class ConnectFailure {
    NoServer,       // nothing listens at the address, or the socket file is missing
    UnknownHost,    // the host name does not resolve
    TimedOut,       // no answer within the connection timeout
    NoPassword,     // the server wants a password and none was found
    Authentication, // the password or the method was refused
    NoDatabase,     // the database does not exist
    TooManyClients, // the server or the pooler takes no more connections
    Tls,            // the encrypted connection could not be set up or verified
    ReadOnlyServer, // only standbys answered where a server taking writes was asked for
    ServiceFile,    // the service named is not in the service file
    Other
};
ConnectFailure classifyConnectFailure(const QString& libpqText);
QString sentenceOfConnectFailure(ConnectFailure failure);
QString ofConnectFailure(const QString& libpqText);

// A password file libpq will not read: its rights let others than the owner in (libpq then
// ignores it and only warns on standard error, which nobody sees). Empty when the file is
// missing or fine. `path` as libpq would take it.
QString passwordFileProblem(const QString& path);
// The password file libpq reads: `passfile` when the connection names one, else PGPASSFILE,
// else ~/.pgpass.
QString passwordFilePath(const QString& passfile);

// A path as a message shows it: one written with the POS's backslashes (a folder setting of the
// Windows installation, "C:\VORDA\DATA") keeps them throughout, the file's name included.
QString shownPath(const QString& path);

// What a path that should be a regular file is instead, in Japanese.
QString notRegularFile(mode_t mode);

} // namespace Causes
