// Server programs a test starts itself (PostgreSQL clusters, pgbouncer) in its own temporary
// folder on loopback ports: found, run as the server's user when the test runs as root (the
// servers refuse root), and stopped with the test.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace ServerProcesses {

// A PostgreSQL program (initdb, pg_ctl, pg_basebackup, ...) from the newest of
// /usr/lib/postgresql/*/bin; empty when none is installed.
QString postgresProgram(const QString& name);
// A program on PATH or in /usr/sbin; empty when missing.
QString findProgram(const QString& name);
// A TCP port on 127.0.0.1 that nothing listens on now.
quint16 freeLoopbackPort();
// Gives `path` (and everything under it) to the user the servers run as, when that is not us.
void handToServerUser(const QString& path);
// Runs `program` with `arguments` to its end (as the servers' user when we are root); false,
// with its output in `output`, when it fails.
bool run(const QString& program, const QStringList& arguments, QString* output = nullptr,
         int timeoutMs = 120000);
// Starts `program` without waiting (as the servers' user when we are root).
std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments);

} // namespace ServerProcesses
