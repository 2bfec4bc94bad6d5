// A second program on the same log, for the tests that need real processes:
//   log_child write PATH COUNT PREFIX   writes COUNT entries "PREFIX n" (n from 1)
//   log_child hold PATH                 takes the run lock, says "held" (or "refused: why")
//                                       and keeps it until its standard input ends
#include "log/LogOutPut.h"
#include "log/RunLock.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int writeEntries(const char* path, int count, const char* prefix)
{
    LogOutPut log(QString::fromLocal8Bit(path));
    for (int n = 1; n <= count; ++n)
        log.Write(QByteArray(prefix) + ' ' + QByteArray::number(n), 0);
    return 0;
}

int holdRunLock(const char* path)
{
    QString why;
    const auto lock = RunLock::tryAcquire(QString::fromLocal8Bit(path), &why);
    if (lock)
        std::fputs("held\n", stdout);
    else
        std::fprintf(stdout, "refused: %s\n", why.toLocal8Bit().constData());
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0)
        return writeEntries(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return holdRunLock(argv[2]);
    std::fputs("usage: log_child write PATH COUNT PREFIX | hold PATH\n", stderr);
    return 2;
}
