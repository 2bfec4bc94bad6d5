// The copy of the POS goods data files taken before the prices are exchanged.
#include "GoodsBackup.h"

#include "InstallationIdentity.h"
#include "RunRecord.h"

#include "goods/GoodsMaster.h"
#include "goods/SqliteSnapshot.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/FileLookup.h"
#include "platform/RegularFile.h"
#include "platform/SharedRights.h"
#include "settings/Installation.h"

#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcBackup, "trelvanik.backup")

namespace {

const QString& kMasterName = Installation::kGoodsMasterFileName;
// A backup is made under "<stamp>.partial" and takes its stamp only once it is complete.
const QString kPartialSuffix = QStringLiteral(".partial");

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

bool isStamp(QStringView name)
{
    return name.size() == 14 &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString osReason(int error = errno)
{
    return RegularFile::osReason(error);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Why the backup failed: the first failure, as one line "file: reason".
struct Cause
{
    Error error;

    bool fail(const QString& file, const QString& reason)
    {
        return failWith(Error::onFile(Error::Kind::FileSystem, file, reason));
    }
    bool failWith(const Error& first)
    {
        if (error.text().isEmpty())
            error = first;
        return false;
    }
};

// An open file or folder, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes it, telling whether the system took every write.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

int retrying(const std::function<int()>& call)
{
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Gives what this backup just made in the folder open as `parent` the rights that folder gives
// the shop's group.
bool shareIn(int made, int parent, const QString& path, mode_t wanted, Cause& why)
{
    const Result<void> given = SharedRights::give(made, parent, path, wanted);
    return given || why.failWith(given.error());
}

// The folder `name` of the folder open as `parent`, opened without following a link: a link
// there is refused with a cause naming it (`path`). When missing and `make`, it is made first,
// with the rights `parent` gives its group, and `made` is set.
Descriptor openFolderAt(int parent, const QByteArray& name, const QString& path, bool make,
                        bool* made, Cause& why)
{
    bool madeHere = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = retrying([&] {
            return ::openat(parent, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd >= 0) {
            Descriptor folder(fd);
            if (madeHere && !shareIn(folder.get(), parent, path, 0777, why))
                return Descriptor();
            return folder;
        }
        const int error = errno;
        if (error == ENOENT && make) {
            if (::mkdirat(parent, name.constData(), 0777) == 0) {
                *made = madeHere = true;
                continue;
            }
            if (errno == EEXIST)
                continue; // made by someone else this moment: opened as it is
            why.fail(path, osReason());
            return Descriptor();
        }
        struct stat status;
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            why.fail(path, RegularFile::notRegular(status.st_mode));
        else
            why.fail(path, osReason(error));
        return Descriptor();
    }
    why.fail(path, osReason(EEXIST));
    return Descriptor();
}

// The names in the folder open as `folder`, but "." and "..".
QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    const int copy = ::dup(folder);
    DIR* const listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    return names;
}

// Empties the folder open as `folder`, going into sub-folders without following a link.
bool removeContents(int folder)
{
    bool all = true;
    for (const QByteArray& name : namesIn(folder)) {
        if (::unlinkat(folder, name.constData(), 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            all = false;
            continue;
        }
        const Descriptor inner(
            ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        all = inner && removeContents(inner.get()) &&
              ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 && all;
    }
    return all;
}

bool sameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` of `parent` with all it holds, when it is still the folder open as `folder`.
bool removeFolder(int parent, const QByteArray& name, int folder)
{
    struct stat opened;
    struct stat there;
    if (::fstat(folder, &opened) != 0 ||
        ::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameEntry(opened, there))
        return false;
    return removeContents(folder) && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

// A backup killed part-way left its "<stamp>.partial" folder: removed, unless a backup running
// now holds it (its lock). Failing to remove one does not stop this backup.
void removeLeftovers(int root, const QString& rootPath)
{
    for (const QByteArray& name : namesIn(root)) {
        const QString text = QFile::decodeName(name);
        if (!text.endsWith(kPartialSuffix) ||
            !isStamp(QStringView(text).chopped(kPartialSuffix.size())))
            continue;
        const Descriptor folder(
            ::openat(root, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!removeFolder(root, name, folder.get()))
            qCWarning(lcBackup).noquote()
                << QStringLiteral("%1/%2: left behind by a backup that did not end; cannot "
                                  "remove it: %3")
                       .arg(rootPath, text, osReason());
    }
}

// "PendrikBAK" below the installation folder and the new backup's folder in it, all opened
// without following a link.
struct BackupRoom
{
    Descriptor install;
    Descriptor root;
    bool rootMade = false;
    Descriptor partial; // "<stamp>.partial", locked while this backup runs
    QByteArray partialName;
    QByteArray stampName;
    // A path that reaches the partial folder through its descriptor, so that a link put in
    // place of a folder meanwhile does not send the engine's copies elsewhere; the folder's
    // own path where the system offers no such path.
    QString reach;

    // The partial folder goes, with what was copied into it.
    void discard()
    {
        if (partial)
            removeFolder(root.get(), partialName, partial.get());
    }
};

QString reachOf(int folder, const QString& fallback)
{
    const QString viaDescriptor = QStringLiteral("/proc/self/fd/%1").arg(folder);
    struct stat opened;
    struct stat reached;
    if (::fstat(folder, &opened) == 0 && ::stat(native(viaDescriptor).constData(), &reached) == 0 &&
        sameEntry(opened, reached))
        return viaDescriptor;
    return fallback;
}

std::optional<BackupRoom> prepareRoom(const QString& installDir, const QString& folder, Cause& why)
{
    BackupRoom room;
    const QString installPath = installDir.isEmpty() ? QStringLiteral("/") : installDir;
    const QString rootPath = installDir + QLatin1Char('/') + Installation::kBackupFolderName;
    // The installation folder is the machine's setting and is taken as it is; like the POS's
    // own, it is made when missing.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(native(installPath).toStdString()),
                                        error);
    room.install = Descriptor(retrying([&] {
        return ::open(native(installPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    if (!room.install) {
        why.fail(installPath, osReason());
        return std::nullopt;
    }
    room.root = openFolderAt(room.install.get(), QFile::encodeName(Installation::kBackupFolderName),
                             rootPath, true, &room.rootMade, why);
    if (!room.root)
        return std::nullopt;
    removeLeftovers(room.root.get(), rootPath);

    const QString stamp = QFileInfo(folder).fileName();
    room.stampName = native(stamp);
    room.partialName = native(stamp + kPartialSuffix);
    struct stat status;
    // A backup folder is never shared with another run, even one in the same second.
    if (::fstatat(room.root.get(), room.stampName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        why.fail(folder, QStringLiteral("already exists; a backup folder is never reused"));
        return std::nullopt;
    }
    const QString partialPath = folder + kPartialSuffix;
    if (::mkdirat(room.root.get(), room.partialName.constData(), 0777) != 0) {
        why.fail(partialPath, osReason());
        return std::nullopt;
    }
    bool made = false;
    room.partial = openFolderAt(room.root.get(), room.partialName, partialPath, false, &made, why);
    if (!room.partial)
        return std::nullopt;
    if (!shareIn(room.partial.get(), room.root.get(), partialPath, 0777, why)) {
        room.discard();
        return std::nullopt;
    }
    // Held while this backup runs, and let go however the process ends: a later backup removes
    // the folder only when it can take the lock. Where the file system has no such locks, a
    // leftover is never removed.
    ::flock(room.partial.get(), LOCK_EX | LOCK_NB);
    room.reach = reachOf(room.partial.get(), partialPath);
    return room;
}

// Only regular files are goods data. The type is looked at before anything opens the entry,
// so a FIFO is never opened (a read would wait for a writer for ever) nor a device. A goods
// file may be a link to a regular file: it is only read.
bool isRegularFile(const QString& path, Cause& why)
{
    struct stat status;
    if (::stat(native(path).constData(), &status) != 0)
        return why.fail(path, osReason());
    if (!S_ISREG(status.st_mode))
        return why.fail(path, RegularFile::notRegular(status.st_mode));
    return true;
}

// Copies `source` into the partial folder as `name`, a file new there (never a link followed),
// synced before it is closed. `shown` names the copy in a cause.
bool copyFile(const QString& source, int folder, const QString& name, const QString& shown,
              Cause& why)
{
    // O_NONBLOCK: should the entry have become a FIFO since it was looked at, opening it does
    // not wait; fstat then refuses it.
    const Descriptor in(retrying([&] {
        return ::open(native(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!in)
        return why.fail(source, osReason());
    struct stat status;
    if (::fstat(in.get(), &status) != 0)
        return why.fail(source, osReason());
    if (!S_ISREG(status.st_mode))
        return why.fail(source, RegularFile::notRegular(status.st_mode));

    Descriptor out(retrying([&] {
        return ::openat(folder, native(name).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!out)
        return why.fail(shown, osReason());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return why.fail(source, osReason());
        if (n == 0)
            break;
        // A full disk or a file-size limit: the write fails here with the system's reason.
        if (!DurableFiles::writeAll(out.get(), buffer, n))
            return why.fail(shown, osReason());
    }
    // Shared with the group as the backup folder is, but never readable by anyone the source
    // was hidden from.
    if (!shareIn(out.get(), folder, shown, SharedRights::wantedForCopy(status.st_mode), why))
        return false;
    if (::fsync(out.get()) != 0 || !out.close())
        return why.fail(shown, osReason());
    return true;
}

// What the goods engine says names the copy by the path it was given: the backup folder's
// own path is shown instead.
QString shownFrom(QString text, const BackupRoom& room, const QString& folder)
{
    return text.replace(
        QRegularExpression(QRegularExpression::escape(room.reach) + QStringLiteral("(?![0-9])")),
        folder);
}

Error shownFrom(Error error, const BackupRoom& room, const QString& folder)
{
    error.cause = shownFrom(error.cause, room, folder);
    error.detail = shownFrom(error.detail, room, folder);
    return error;
}

// The master may be written by the POS at this very moment: its copy comes from its engine.
bool copyMaster(const QString& source, const BackupRoom& room, const QString& folder,
                const QString& name, Cause& why)
{
    const Result<void> copied = SqliteSnapshot::copy(source, room.reach + QLatin1Char('/') + name);
    if (copied)
        return true;
    return why.failWith(shownFrom(copied.error(), room, folder));
}

// Copies every goods data entry; the number copied.
std::optional<int> copyGoodsFiles(const QString& dataDir, const BackupRoom& room,
                                  const QString& folder, Cause& why)
{
    int copied = 0;
    for (const QString& name : FileLookup::listMatching(dataDir, QStringLiteral("GOODS*.*"))) {
        if (isGoodsMenu(name) || isMasterCompanion(name))
            continue;
        const QString source = dataDir + QLatin1Char('/') + name;
        const QString shown = folder + QLatin1Char('/') + name;
        if (!isRegularFile(source, why))
            return std::nullopt;
        if (!(isMaster(name) ? copyMaster(source, room, folder, name, why)
                             : copyFile(source, room.partial.get(), name, shown, why)))
            return std::nullopt;
        ++copied;
    }
    return copied;
}

bool syncFolder(int fd, const QString& path, Cause& why)
{
    return ::fsync(fd) == 0 || why.fail(path, osReason());
}

// The complete backup takes its stamp: never over a folder of that name.
bool takeStamp(const BackupRoom& room, const QString& folder, Cause& why)
{
    const int root = room.root.get();
    int result = ::renameat2(root, room.partialName.constData(), root, room.stampName.constData(),
                             RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot refuse to replace: the stamp is looked for first.
        struct stat status;
        if (::fstatat(root, room.stampName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            result =
                ::renameat(root, room.partialName.constData(), root, room.stampName.constData());
    }
    if (result == 0)
        return true;
    if (errno == EEXIST || errno == ENOTEMPTY)
        return why.fail(folder, QStringLiteral("already exists; a backup folder is never reused"));
    return why.fail(folder, osReason());
}

bool backUp(const QString& installDir, const QString& dataDir, LogOutPut& log, GoodsMaster* goods,
            Cause& why, QString& folder)
{
    folder = GoodsBackup::folderFor(installDir, Clock::now());
    std::optional<BackupRoom> room = prepareRoom(installDir, folder, why);
    log.Write(GoodsBackup::startLine(folder), 0);
    if (!room)
        return false;

    std::optional<int> copied = copyGoodsFiles(dataDir, *room, folder, why);
    if (copied && goods) {
        try {
            if (goods->writeSnapshot(room->reach))
                ++*copied;
        } catch (const AppError& error) {
            copied = std::nullopt;
            why.failWith(shownFrom(error.error(), *room, folder));
        }
    }
    // Nothing saved means the goods master must not be changed.
    if (copied && *copied == 0) {
        copied = std::nullopt;
        why.fail(dataDir, QFileInfo(dataDir.isEmpty() ? QStringLiteral("/") : dataDir).isDir()
                              ? QStringLiteral("holds no goods file to back up")
                              : QStringLiteral("no such folder"));
    }
    // The run's record begins with the backup, so a stamped folder always has one. It names the
    // installation it belongs to: the first backup makes that name.
    if (copied) {
        const Result<QByteArray> identity = InstallationIdentity::ensureAt(
            room->root.get(), installDir + QLatin1Char('/') + Installation::kBackupFolderName);
        const Result<void> begun = identity
                                       ? RunRecord::create(room->partial.get(), folder,
                                                           QFileInfo(folder).fileName(), *identity)
                                       : Result<void>(Failure{identity.error()});
        if (!begun) {
            copied = std::nullopt;
            why.failWith(begun.error());
        }
    }
    // The copies' entries reach the disk before the folder takes its stamp, and the stamp's
    // entry (and a new PendrikBAK's) before the goods master changes.
    if (!copied || !syncFolder(room->partial.get(), folder + kPartialSuffix, why) ||
        !takeStamp(*room, folder, why)) {
        room->discard();
        return false;
    }
    return syncFolder(room->root.get(),
                      installDir + QLatin1Char('/') + Installation::kBackupFolderName, why) &&
           (!room->rootMade || syncFolder(room->install.get(), installDir, why));
}

} // namespace

QString GoodsBackup::folderFor(const QString& installDir, const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return folderFor(installDir, QString::asprintf("%04d%02d%02d%02d%02d%02d", d.year(), d.month(),
                                                   d.day(), t.hour(), t.minute(), t.second()));
}

QString GoodsBackup::folderFor(const QString& installDir, const QString& stamp)
{
    return installDir + QLatin1Char('/') + Installation::kBackupFolderName + QLatin1Char('/') +
           stamp;
}

void GoodsBackup::logFailure(LogOutPut& log, const QString& cause)
{
    log.Write(QStringLiteral("バックアップに失敗"), 2);
    if (!cause.isEmpty())
        log.Write(cause, 2);
}

QString GoodsBackup::startLine(const QString& folder)
{
    return QStringLiteral("バックアップ開始     ") + folder;
}

Result<QString> GoodsBackup::run(const QString& installDir, const QString& dataDir, LogOutPut& log,
                                 GoodsMaster* goods)
{
    Cause why;
    QString made;
    if (backUp(installDir, dataDir, log, goods, why, made))
        return made;
    if (why.error.text().isEmpty())
        why.error.cause = installDir + QLatin1Char('/') + Installation::kBackupFolderName +
                          QStringLiteral(": the backup failed");
    qCWarning(lcBackup).noquote() << QStringLiteral("backup failed: ") + why.error.text();
    return Failure{why.error};
}
