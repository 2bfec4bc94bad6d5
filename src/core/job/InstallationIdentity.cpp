// The installation's identity in "PendrikBAK/trelvanik.id".
#include "InstallationIdentity.h"

#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"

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

// The identity file of the folder open as `root` (or AT_FDCWD with a path): read without
// following a link. Nothing with `why` empty when there is none.
std::optional<QByteArray> readAt(int root, const QByteArray& name, const QString& shown,
                                 QString* why)
{
    const auto fail = [why, &shown](const QString& reason) {
        if (why)
            *why = reason.isEmpty() ? QString() : shown + QStringLiteral(": ") + reason;
        return std::nullopt;
    };
    int fd;
    do {
        fd = ::openat(root, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno == ENOENT ? QString() : RegularFile::osReason(errno));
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
    return text;
}

} // namespace

std::optional<QByteArray> ensureAt(int backupRoot, const QString& shownRoot, QString* why)
{
    const QString shown = shownRoot + QLatin1Char('/') + kFileName;
    QString reason;
    if (std::optional<QByteArray> kept = readAt(backupRoot, native(kFileName), shown, &reason))
        return kept;
    if (!reason.isEmpty()) {
        if (why)
            *why = reason;
        return std::nullopt;
    }
    const auto fail = [why, &shown](int error) {
        if (why)
            *why = shown + QStringLiteral(": ") + RegularFile::osReason(error);
        return std::nullopt;
    };
    QByteArray identity;
    identity.reserve(kDigits);
    for (int i = 0; i < kDigits / 8; ++i)
        identity.append(
            QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0'));
    const QByteArray temporary = native(kFileName) + ".new-" + identity.left(8);
    int fd;
    do {
        fd = ::openat(backupRoot, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    const QByteArray text = identity + '\n';
    const bool written =
        DurableFiles::writeAll(fd, text.constData(), text.size()) && ::fdatasync(fd) == 0;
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
        return readAt(backupRoot, native(kFileName), shown, why);
    if (::fsync(backupRoot) != 0)
        return fail(errno);
    return identity;
}

std::optional<QByteArray> ensure(const QString& backupRoot, QString* why)
{
    int root;
    do {
        root =
            ::open(native(backupRoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (root < 0 && errno == EINTR);
    if (root < 0) {
        if (why)
            *why = backupRoot + QStringLiteral(": ") + RegularFile::osReason(errno);
        return std::nullopt;
    }
    std::optional<QByteArray> identity = ensureAt(root, backupRoot, why);
    ::close(root);
    return identity;
}

std::optional<QByteArray> read(const QString& backupRoot, QString* why)
{
    const QString path = backupRoot + QLatin1Char('/') + kFileName;
    return readAt(AT_FDCWD, native(path), path, why);
}

} // namespace InstallationIdentity
