// A second program on the same log, for the tests that need real processes:
//   log_child write PATH COUNT PREFIX   writes COUNT entries "PREFIX n" (n from 1)
//   log_child hold PATH                 takes the run lock, says "held" (or "refused: why")
//                                       and keeps it until its standard input ends
//   log_child limited PATH LIMIT COUNT  as the programs do, ignores SIGXFSZ; then, with files
//                                       limited to LIMIT bytes, writes COUNT entries "L n" and
//                                       says "lost N: path: reason" or "all written"
#include "log/LogOutPut.h"
#include "log/RunLock.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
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
    const auto lock = RunLock::tryAcquire(QString::fromLocal8Bit(path));
    if (lock)
        std::fputs("held\n", stdout);
    else
        std::fprintf(stdout, "refused: %s\n", lock.error().text().toLocal8Bit().constData());
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

int writeLimited(const char* path, long limit, int count)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit files = {rlim_t(limit), rlim_t(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0)
        return 3;
    LogOutPut log(QString::fromLocal8Bit(path));
    const LogOutPut::Mark start = log.mark();
    for (int n = 1; n <= count; ++n)
        log.Write("L " + QByteArray::number(n), 0);
    if (const auto failure = log.failureSince(start))
        std::printf("lost %lld: %s\n", static_cast<long long>(failure->lostEntries),
                    failure->text().toLocal8Bit().constData());
    else
        std::puts("all written");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0)
        return writeEntries(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return holdRunLock(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "limited") == 0)
        return writeLimited(argv[2], std::atol(argv[3]), std::atoi(argv[4]));
    std::fputs("usage: log_child write PATH COUNT PREFIX | hold PATH | limited PATH LIMIT COUNT\n",
               stderr);
    return 2;
}
