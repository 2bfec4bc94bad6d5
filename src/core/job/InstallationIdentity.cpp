// The installation's identity in "PendrikBAK/trelvanik.id".
#include "InstallationIdentity.h"

#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"
#include "platform/SharedRights.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InstallationIdentity {

namespace {

constexpr qsizetype kDigits = 32;

QByteArray native(const QString& name)
{
    return QFile::encodeName(name);
}

bool isIdentity(const QByteArray& text)
{
    if (text.size() != kDigits)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Failure failed(const QString& shown, const QString& reason)
{
    return Failure{Error::onFile(Error::Kind::FileSystem, shown, reason)};
}

// The identity file of the folder open as `root` (or AT_FDCWD with a path): read without
// following a link. Nothing when there is none.
Result<std::optional<QByteArray>> readAt(int root, const QByteArray& name, const QString& shown)
{
    const auto fail = [&shown](const QString& reason) { return failed(shown, reason); };
    int fd;
    do {
        fd = ::openat(root, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT)
        return std::optional<QByteArray>();
    if (fd < 0)
        return fail(RegularFile::osReason(errno));
    struct stat status = {};
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(RegularFile::notRegular(status.st_mode));
    }
    const QByteArray text = file.read(kDigits + 2).trimmed();
    if (!isIdentity(text))
        return fail(QStringLiteral("インストールの識別子が壊れています"));
    return std::optional<QByteArray>(text);
}

// What readAt() found of the identity another backup just made. Gone again at once, it leaves
// no reason of its own: the error says nothing, and the caller's own words stand.
Result<QByteArray> present(Result<std::optional<QByteArray>> kept)
{
    if (!kept)
        return Failure{std::move(kept).error()};
    if (!*kept)
        return Failure{Error{}};
    return std::move(**kept);
}

} // namespace

Result<QByteArray> ensureAt(int backupRoot, const QString& shownRoot)
{
    const QString shown = shownRoot + QLatin1Char('/') + kFileName;
    Result<std::optional<QByteArray>> kept = readAt(backupRoot, native(kFileName), shown);
    if (!kept)
        return Failure{std::move(kept).error()};
    if (*kept)
        return std::move(**kept);
    const auto fail = [&shown](int error) { return failed(shown, RegularFile::osReason(error)); };
    QByteArray identity;
    identity.reserve(kDigits);
    for (int i = 0; i < kDigits / 8; ++i)
        identity.append(
            QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0'));
    const QByteArray temporary = native(kFileName) + ".new-" + identity.left(8);
    const QByteArray text = identity + '\n';
    int fd;
    do {
        fd = ::openat(backupRoot, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    // Readable by the whole of the shop's group, as "PendrikBAK" is: every restore reads it.
    const bool written = SharedRights::give(fd, backupRoot, shown, 0666) &&
                         DurableFiles::writeAll(fd, text.constData(), text.size()) &&
                         ::fdatasync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written)
        error = errno;
    // A link, not a rename: an identity another backup made this moment is never replaced.
    const bool linked = written && ::linkat(backupRoot, temporary.constData(), backupRoot,
                                            native(kFileName).constData(), 0) == 0;
    if (written && !linked)
        error = errno;
    ::unlinkat(backupRoot, temporary.constData(), 0);
    if (!linked && error != EEXIST)
        return fail(error);
    if (!linked)
        return present(readAt(backupRoot, native(kFileName), shown));
    if (::fsync(backupRoot) != 0)
        return fail(errno);
    return identity;
}

Result<QByteArray> ensure(const QString& backupRoot)
{
    int root;
    do {
        root =
            ::open(native(backupRoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (root < 0 && errno == EINTR);
    if (root < 0)
        return failed(backupRoot, RegularFile::osReason(errno));
    Result<QByteArray> identity = ensureAt(root, backupRoot);
    ::close(root);
    return identity;
}

Result<std::optional<QByteArray>> read(const QString& backupRoot)
{
    const QString path = backupRoot + QLatin1Char('/') + kFileName;
    return readAt(AT_FDCWD, native(path), path);
}

} // namespace InstallationIdentity
