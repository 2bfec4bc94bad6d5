// The copy of the POS goods data files taken before the prices are exchanged.
#include "GoodsBackup.h"

#include "goods/GoodsMaster.h"
#include "goods/SqliteSnapshot.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/FileLookup.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBackup, "trelvanik.backup")

namespace {

const QString kMasterName = QStringLiteral("GOODSMST.DB");

// Names as the POS's Windows compares them: ASCII letters without regard to case.
QString asciiUpper(QString name)
{
    for (QChar& c : name) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return name;
}

// The menu files belong to the POS's menu set-up, not to the goods master.
bool isGoodsMenu(const QString& name)
{
    return name.size() >= 9 && asciiUpper(name.left(9)) == QLatin1String("GOODSMENU");
}

bool isMaster(const QString& name)
{
    return asciiUpper(name) == kMasterName;
}

// The engine's own files beside the master: what they hold is in the master's copy already.
bool isMasterCompanion(const QString& name)
{
    const QString upper = asciiUpper(name);
    return upper == kMasterName + QLatin1String("-JOURNAL") ||
           upper == kMasterName + QLatin1String("-WAL") ||
           upper == kMasterName + QLatin1String("-SHM");
}

// Where the running backup puts the cause of its failure for its caller.
thread_local QString* tCause = nullptr;

bool fail(const QString& file, const QString& reason)
{
    if (tCause)
        *tCause = QStringLiteral("%1: %2").arg(file, reason);
    qCWarning(lcBackup).noquote() << QStringLiteral("backup failed: %1: %2").arg(file, reason);
    return false;
}

QString osReason(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("of an unknown kind");
}

// Only regular files are goods data. The type is looked at before anything opens the entry,
// so a FIFO is never opened (a read would wait for a writer for ever) nor a device.
bool isRegularFile(const QString& path)
{
    struct stat status;
    if (::stat(native(path).constData(), &status) != 0)
        return fail(path, osReason());
    if (!S_ISREG(status.st_mode))
        return fail(path, QStringLiteral("not a regular file but %1").arg(kindOf(status.st_mode)));
    return true;
}

// PendrikBAK may exist already; the stamped folder must not: a backup folder is never shared
// with another run, even one in the same second.
bool makeNewFolder(const QString& root, const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(native(root).toStdString()), error);
    if (error)
        return fail(root, QString::fromLocal8Bit(error.message()));
    if (::mkdir(native(folder).constData(), 0777) != 0) {
        const int cause = errno;
        return fail(folder, cause == EEXIST
                                ? QStringLiteral("already exists; a backup folder is never reused")
                                : osReason(cause));
    }
    return true;
}

bool syncFolder(const QString& folder)
{
    QString error;
    return DurableFiles::sync(folder, &error) || fail(folder, error);
}

bool readAll(int fd, const QString& source, QSaveFile& out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(source, osReason());
        if (n == 0)
            return true;
        if (out.write(buffer, n) != n)
            return fail(out.fileName(), out.errorString());
    }
}

// Copies into a temporary file beside the destination and renames it to the destination only
// once every byte is on disk, so a copy is either complete or absent.
bool copyFile(const QString& source, const QString& destination)
{
    // O_NONBLOCK: should the entry have become a FIFO since it was looked at, opening it does
    // not wait; fstat then refuses it.
    const int fd = ::open(native(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(source, osReason());
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return fail(source, osReason());
    if (!S_ISREG(status.st_mode))
        return fail(source,
                    QStringLiteral("not a regular file but %1").arg(kindOf(status.st_mode)));

    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return fail(destination, out.errorString());
    if (!readAll(fd, source, out))
        return false;
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        const QString reason = out.error() != QFileDevice::NoError ? out.errorString() : osReason();
        out.cancelWriting();
        return fail(destination, reason);
    }
    if (!out.commit())
        return fail(destination, out.errorString());
    // Like the POS's own copy, the backup keeps the source's permissions; failing that is
    // harmless.
    QFile::setPermissions(destination, QFileInfo(source).permissions());
    return true;
}

// The master may be written by the POS at this very moment: its copy comes from its engine.
bool copyMaster(const QString& source, const QString& destination)
{
    QString error;
    return SqliteSnapshot::copy(source, destination, &error) || fail(destination, error);
}

} // namespace

QString GoodsBackup::folderFor(const QString& installDir, const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    const QString stamp = QString::asprintf("%04d%02d%02d%02d%02d%02d", d.year(), d.month(),
                                            d.day(), t.hour(), t.minute(), t.second());
    return installDir + QStringLiteral("/PendrikBAK/") + stamp;
}

bool GoodsBackup::run(const QString& installDir, const QString& dataDir, LogOutPut& log,
                      GoodsMaster* goods, QString* cause)
{
    tCause = cause;
    const auto forget = qScopeGuard([] { tCause = nullptr; });
    const QString root = installDir + QStringLiteral("/PendrikBAK");
    const QString folder = folderFor(installDir, Clock::now());
    const bool folderMade = makeNewFolder(root, folder);
    log.Write(QStringLiteral("バックアップ開始     ") + folder, 0);
    if (!folderMade)
        return false;

    int copied = 0;
    for (const QString& name : FileLookup::listMatching(dataDir, QStringLiteral("GOODS*.*"))) {
        if (isGoodsMenu(name) || isMasterCompanion(name))
            continue;
        const QString source = dataDir + QLatin1Char('/') + name;
        const QString destination = folder + QLatin1Char('/') + name;
        if (!isRegularFile(source))
            return false;
        if (!(isMaster(name) ? copyMaster(source, destination) : copyFile(source, destination)))
            return false;
        ++copied;
    }
    if (goods) {
        try {
            if (goods->writeSnapshot(folder))
                ++copied;
        } catch (const AppError& error) {
            return fail(folder, error.message());
        }
    }
    // Nothing saved means the goods master must not be changed.
    if (copied == 0) {
        return fail(dataDir, QFileInfo(dataDir.isEmpty() ? QStringLiteral("/") : dataDir).isDir()
                                 ? QStringLiteral("holds no goods file to back up")
                                 : QStringLiteral("no such folder"));
    }
    // The new folder's entry in PendrikBAK and the copies' entries in the new folder reach the
    // disk before the goods master changes.
    return syncFolder(folder) && syncFolder(root);
}
