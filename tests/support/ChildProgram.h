// Runs one of the project's programs as a child process, as a shop's support staff would: what it
// says on standard output and error, and its exit code.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

struct TerminalOutcome
{
    int status = -1;  // as waitpid() gives it
    QByteArray shown; // what the program wrote to its terminal
};

// Runs `program` with `arguments` on a terminal of its own (standard input, standard error and,
// unless `outputToNull`, standard output) and reads all it writes there until it has exited.
// The parent keeps the terminal's other side open while it reads: once the last holder of that
// side closes it the kernel drops what the child wrote and the parent has not read yet.
inline TerminalOutcome runOnTerminal(const QByteArray& program, const QList<QByteArray>& arguments,
                                     bool outputToNull = false)
{
    TerminalOutcome outcome;
    int terminal = -1;
    int childSide = -1;
    if (::openpty(&terminal, &childSide, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no terminal: " << std::strerror(errno);
        return outcome;
    }
    std::vector<QByteArray> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(terminal);
        ::setsid();
        ::ioctl(childSide, TIOCSCTTY, 0);
        ::dup2(childSide, STDIN_FILENO);
        ::dup2(childSide, STDOUT_FILENO);
        ::dup2(childSide, STDERR_FILENO);
        if (childSide > STDERR_FILENO)
            ::close(childSide);
        if (outputToNull) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, STDOUT_FILENO);
        }
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(terminal);
        ::close(childSide);
        return outcome;
    }
    const auto readWhatIsThere = [&](int waitMs) {
        pollfd ready{terminal, POLLIN, 0};
        while (::poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                return;
            outcome.shown.append(buffer, n);
            waitMs = 0;
        }
    };
    for (;;) {
        readWhatIsThere(50);
        const pid_t ended = ::waitpid(child, &outcome.status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            break;
        }
    }
    readWhatIsThere(0); // what it wrote just before it exited
    ::close(terminal);
    ::close(childSide);
    return outcome;
}

} // namespace ChildProgram
