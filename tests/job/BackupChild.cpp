// The backup in a process of its own, started as the programs start, for the tests that need
// one:
//   backup_child INSTALL DATA LIMIT   ignores SIGXFSZ as the programs' entries do, limits every
//                                     file it writes to LIMIT bytes, backs DATA up below INSTALL
//                                     and says "backed up" or "failed: CAUSE"
#include "job/GoodsBackup.h"
#include "log/LogOutPut.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc != 4) {
        std::fputs("usage: backup_child INSTALL DATA LIMIT\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString installDir = QString::fromLocal8Bit(argv[1]);
    const QString dataDir = QString::fromLocal8Bit(argv[2]);
    LogOutPut log(installDir + QStringLiteral("/Trelvanik.LOG"));
    const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
    const struct rlimit files = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0)
        return 3;
    const Result<QString> folder = GoodsBackup::run(installDir, dataDir, log);
    if (folder)
        std::puts("backed up");
    else
        std::printf("failed: %s\n", folder.error().text().toLocal8Bit().constData());
    return 0;
}
