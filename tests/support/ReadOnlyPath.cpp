// A file or folder made read-only for a test: permission bits, and the immutable flag for root.
#include "ReadOnlyPath.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears the file system's immutable flag; false where it cannot.
bool setImmutable(const QString& path, bool on)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO. Reading access is enough to change the
    // flags, so this also works once the write bits are gone.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so that the file's other attributes are written back unchanged.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

ReadOnlyPath::ReadOnlyPath(const QString& path) : m_path(path)
{
    // The empty braces zero the variable; no new type is defined here.
    struct stat info
    {
    };
    const QByteArray name = QFile::encodeName(path);
    // With nothing at the path m_mode stays 0, which tells the destructor to restore nothing.
    if (::stat(name.constData(), &info) != 0)
        return;
    m_folder = S_ISDIR(info.st_mode);
    // The old mode is kept for the destructor; clearing 0222 turns 0644 into 0444.
    m_mode = info.st_mode & 07777;
    ::chmod(name.constData(), m_mode & ~0222u);
    // The flag comes after chmod because an immutable file refuses a change of mode.
    if (::geteuid() == 0)
        m_immutable = setImmutable(path, true);
}

ReadOnlyPath::~ReadOnlyPath()
{
    // The flag goes first, since chmod would fail while it is set.
    if (m_immutable)
        setImmutable(m_path, false);
    if (m_mode != 0)
        ::chmod(QFile::encodeName(m_path).constData(), m_mode);
}

bool ReadOnlyPath::holds() const
{
    if (m_folder) {
        const QByteArray probe = QFile::encodeName(m_path + QStringLiteral("/.write-probe"));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return true;
        ::close(fd);
        ::unlink(probe.constData());
        return false;
    }
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

bool ReadOnlyPath::possible()
{
    QTemporaryDir scratch;
    // Declared after scratch, so it is destroyed first and the folder is writable again when
    // scratch deletes it.
    const ReadOnlyPath folder(scratch.path());
    return folder.holds();
}
