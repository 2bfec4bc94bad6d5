// Runs one of the project's programs as a child process, as a shop's support staff would: what it
// says on standard output and error, and its exit code.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace ChildProgram {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The program with this process's environment (TRELVANIK_HKLM names the fixture's registry
// file). A program that does not end normally in time is a failure of the test.
inline Outcome run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << qPrintable(program) << " did not end normally";
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Reads what a child writes to the terminal it runs on until it closes it.
inline QByteArray readTerminal(int terminal)
{
    QByteArray shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            shown.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            return shown; // EIO once the child has closed the terminal
    }
}

} // namespace ChildProgram
