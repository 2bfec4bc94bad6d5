// Server programs a test starts itself.
#include "ServerProcesses.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVersionNumber>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The user the servers run as when the test runs as root.
const char* const kServerUser = "postgres";

// The effective user id decides, and both `command` and `handToServerUser` ask here, so the
// servers' user and the owner of their files change together or not at all.
bool asRoot()
{
    return ::geteuid() == 0;
}

// `program` and `arguments` as run: through setpriv (which execs, so the process is the
// server itself) when we are root.
QPair<QString, QStringList> command(const QString& program, const QStringList& arguments)
{
    if (!asRoot())
        return {program, arguments};
    // `--` ends setpriv's own options, so a program's `-D` or `-U` reaches that program.
    // `--init-groups` replaces root's supplementary groups with the server user's.
    return {QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid=%1").arg(QLatin1String(kServerUser)),
                        QStringLiteral("--regid=%1").arg(QLatin1String(kServerUser)),
                        QStringLiteral("--init-groups"), QStringLiteral("--"), program} +
                arguments};
}

} // namespace

namespace ServerProcesses {

QString postgresProgram(const QString& name)
{
    QVersionNumber newest;
    QString found;
    for (const QFileInfo& version : QDir(QStringLiteral("/usr/lib/postgresql"))
                                        .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = version.filePath() + QStringLiteral("/bin/") + name;
        const QVersionNumber number = QVersionNumber::fromString(version.fileName());
        // Versions compare as numbers, so 16 beats 9.6, which would sort last as text. A folder
        // whose name is no number gives a null version, never greater than `newest`, and is passed
        // over, as is a version without this program.
        if (QFileInfo(candidate).isExecutable() && number > newest) {
            newest = number;
            found = candidate;
        }
    }
    return found;
}

QString findProgram(const QString& name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(name,
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which `getsockname` then reads back. The result
    // stays 0 when any of the calls fails.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void handToServerUser(const QString& path)
{
    if (!asRoot())
        return;
    const passwd* user = ::getpwnam(kServerUser);
    if (!user)
        return;
    const auto give = [user](const QString& one) {
        [[maybe_unused]] const int ignored =
            ::chown(QFile::encodeName(one).constData(), user->pw_uid, user->pw_gid);
    };
    // The iterator yields only what lies below `path`, so `path` itself is given first.
    give(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        give(it.next());
}

bool run(const QString& program, const QStringList& arguments, QString* output, int timeoutMs)
{
    const auto [name, all] = command(program, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(name, all);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill();
    // After a kill this waits for the process to end, so the output read next includes its last
    // words. `finished` keeps the first wait's answer: a run past `timeoutMs` is false however it
    // ends.
    process.waitForFinished(5000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments)
{
    const auto [name, all] = command(program, arguments);
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(name, all);
    // The process is returned whether or not it started, so the caller checks its state. As root
    // this wait sees only setpriv start: a missing program shows as an early exit. Destroying the
    // QProcess kills a server still running.
    process->waitForStarted(10000);
    return process;
}

} // namespace ServerProcesses
