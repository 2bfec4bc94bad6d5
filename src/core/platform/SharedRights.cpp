// The rights of what the programs make in the POS's folders: those the folder gives its group.
#include "platform/SharedRights.h"

#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedRights {

mode_t modeFor(mode_t folderMode, mode_t wanted, bool isFolder, bool sameGroup)
{
    const mode_t reach = isFolder ? mode_t(07) : mode_t(06); // no file is made executable
    const mode_t groupBits = sameGroup ? (folderMode >> 3) & 07 : folderMode & 07;
    const mode_t owner = wanted & S_IRWXU & (reach << 6);
    const mode_t group = ((groupBits & reach) << 3) & wanted;
    const mode_t others = folderMode & S_IRWXO & reach & ~S_IWOTH & wanted;
    const mode_t setGroup = isFolder ? (folderMode & S_ISGID) : 0;
    return owner | group | others | setGroup;
}

mode_t wantedForCopy(mode_t source)
{
    mode_t wanted = S_IRUSR | S_IWUSR;
    if (source & S_IRGRP)
        wanted |= S_IRGRP | S_IWGRP;
    if (source & S_IROTH)
        wanted |= S_IROTH;
    return wanted;
}

Result<void> give(int fd, int folder, const QString& shown, mode_t wanted)
{
    const auto failed = [&shown](int error) {
        Failure failure{
            Error::onFile(Error::Kind::FileSystem, shown, RegularFile::osReason(error))};
        errno = error;
        return failure;
    };
    struct stat entry = {};
    struct stat parent = {};
    if (::fstat(fd, &entry) != 0 || ::fstat(folder, &parent) != 0)
        return failed(errno);
    // Root's entries, and those of a user whose own group is not the folder's, would otherwise
    // stay out of the group's reach. A user outside the folder's group cannot give it: its
    // entry then gets no more than everyone else may.
    bool sameGroup = entry.st_gid == parent.st_gid;
    if (!sameGroup && ::fchown(fd, uid_t(-1), parent.st_gid) == 0)
        sameGroup = true;
    const bool isFolder = S_ISDIR(entry.st_mode);
    mode_t mode = modeFor(parent.st_mode, wanted, isFolder, sameGroup);
    if (isFolder)
        mode |= entry.st_mode & S_ISGID; // what the system gave under a set-group-ID folder
    if ((entry.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        return failed(errno);
    return {};
}

Result<void> giveIn(int fd, const QString& folderPath, const QString& shown, mode_t wanted)
{
    int folder;
    do {
        folder = ::open(
            QFile::encodeName(folderPath.isEmpty() ? QStringLiteral("/") : folderPath).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folder < 0 && errno == EINTR);
    if (folder < 0) {
        const int error = errno;
        Failure failure{
            Error::onFile(Error::Kind::FileSystem, folderPath, RegularFile::osReason(error))};
        errno = error;
        return failure;
    }
    Result<void> given = give(fd, folder, shown, wanted);
    const int error = errno;
    ::close(folder);
    errno = error;
    return given;
}

} // namespace SharedRights
