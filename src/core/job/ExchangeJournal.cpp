// The exchange run's journal in the run's backup folder.
#include "ExchangeJournal.h"

#include "platform/AppError.h"
#include "platform/ByteText.h"
#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The first line of a journal; unlogged() starts parsing right after it. Below it come lines of
// space-separated fields: "R" holds one record, "E n" ends group n, made of the "R" lines since
// the previous "E", and "L n" marks group n as logged.
const QByteArray kHeading = "trelvanik journal 1\n";

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// `path`'s folder "PendrikBAK/<stamp>", opened from the installation folder without following
// a link at either of its two last steps. -1 with errno set when it cannot be.
int openBackupFolder(const QString& path)
{
    // For "/opt/app/PendrikBAK/S", stampAt is 19 and rootAt is 8, which gives the steps
    // "/opt/app", "PendrikBAK" and "S". A path with fewer than two slashes fails as ENOENT.
    const qsizetype stampAt = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype rootAt = stampAt > 0 ? path.lastIndexOf(QLatin1Char('/'), stampAt - 1) : -1;
    if (rootAt < 0) {
        errno = ENOENT;
        return -1;
    }
    // With rootAt 0 the part before the slash would be empty, so the root folder is named
    // outright.
    const QString install = rootAt == 0 ? QStringLiteral("/") : path.left(rootAt);
    // Each step is opened relative to the descriptor of the one before, so a folder renamed or
    // swapped meanwhile cannot redirect the later steps. O_NOFOLLOW also covers the last component
    // of the installation folder; links earlier in its path are still followed.
    const auto openAt = [](int parent, const QByteArray& name) {
        int fd;
        do {
            fd =
                ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    const int installFd = openAt(AT_FDCWD, native(install));
    if (installFd < 0)
        return -1;
    const int rootFd = openAt(installFd, native(path.mid(rootAt + 1, stampAt - rootAt - 1)));
    // close() may overwrite errno, so the result of openat is saved first and put back for the
    // caller, who reads errno on -1.
    int error = errno;
    ::close(installFd);
    if (rootFd < 0) {
        errno = error;
        return -1;
    }
    const int folderFd = openAt(rootFd, native(path.mid(stampAt + 1)));
    error = errno;
    ::close(rootFd);
    errno = error;
    return folderFd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    return DurableFiles::writeAll(fd, bytes.constData(), bytes.size());
}

// How the code is addressed: "t" by its text, "r" by its bytes stored as text, "b" by its bytes
// stored as a blob.
char codeKind(const ExchangeJournal::Record& record)
{
    if (!record.rawBytes)
        return 't';
    return record.codeIsBlob ? 'b' : 'r';
}

void appendRecord(QByteArray& text, const ExchangeJournal::Record& record)
{
    // Code "123" by its text, new price in price10, prices 90 and 100 and line "AB" give "R 313233
    // t 10 90 100 4142". Hex keeps spaces and newlines inside the data from breaking the fields or
    // the line. price10 is written before price9 whichever is the new one.
    text.append("R ");
    ByteText::appendHex(text, record.codeBytes);
    text.append(' ').append(codeKind(record)).append(' ');
    text.append(record.newIsPrice10 ? "10 " : "9 ");
    ByteText::appendNumber(text, record.price10);
    text.append(' ');
    ByteText::appendNumber(text, record.price9);
    text.append(' ');
    ByteText::appendHex(text, record.line);
    text.append('\n');
}

// Accepts lowercase digits in whole pairs; an empty text passes, since a code or line may be
// empty. Needed before QByteArray::fromHex, which skips invalid characters instead of failing.
bool isHex(const QByteArray& text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return text.size() % 2 == 0;
}

std::optional<ExchangeJournal::Record> parseRecord(const QList<QByteArray>& fields)
{
    // Seven fields counting the "R"; split() keeps empty ones, so a record with an empty line
    // still has seven.
    if (fields.size() != 7 || !isHex(fields[1]) || !isHex(fields[6]) ||
        (fields[2] != "t" && fields[2] != "r" && fields[2] != "b") ||
        (fields[3] != "10" && fields[3] != "9"))
        return std::nullopt;
    ExchangeJournal::Record record;
    bool ok10 = false;
    bool ok9 = false;
    record.codeBytes = QByteArray::fromHex(fields[1]);
    record.rawBytes = fields[2] != "t";
    record.codeIsBlob = fields[2] == "b";
    record.newIsPrice10 = fields[3] == "10";
    // toInt also fails on a number outside the int range, which rejects the record.
    record.price10 = fields[4].toInt(&ok10);
    record.price9 = fields[5].toInt(&ok9);
    record.line = QByteArray::fromHex(fields[6]);
    if (!ok10 || !ok9)
        return std::nullopt;
    return record;
}

// The number of an "E n" or "L n" line; nothing when it is no such number.
std::optional<int> groupNumber(const QList<QByteArray>& fields)
{
    bool ok = false;
    const int n = fields.size() == 2 ? fields[1].toInt(&ok) : 0;
    return ok && n > 0 ? std::optional<int>(n) : std::nullopt;
}

// Once renamed, the journal is no longer found under kFileName, so unlogged() returns nothing for
// the folder, with an empty reason.
bool renameDone(int folder)
{
    return ::renameat(folder, native(ExchangeJournal::kFileName).constData(), folder,
                      native(ExchangeJournal::kDoneFileName).constData()) == 0;
}

} // namespace

ExchangeJournal::ExchangeJournal(const QString& backupFolder)
    : m_path(backupFolder + QLatin1Char('/') + kFileName)
{
    // Closes both descriptors itself, because the destructor does not run when the constructor
    // throws. The error is passed in by value and turned into text before close() can change
    // errno.
    const auto fail = [this](int error) {
        const QString reason = RegularFile::osReason(error);
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_folder >= 0)
            ::close(std::exchange(m_folder, -1));
        throw AppError(QStringLiteral("入れ替えの記録を作れません: %1: %2").arg(m_path, reason));
    };
    m_folder = openBackupFolder(backupFolder);
    if (m_folder < 0)
        fail(errno);
    do {
        // O_EXCL makes an existing journal an error, so records of an earlier run are never
        // appended to or overwritten.
        m_fd = ::openat(m_folder, native(kFileName).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        fail(errno);
    // The journal's name reaches the disk before any price changes.
    if (!writeAll(m_fd, kHeading) || ::fdatasync(m_fd) != 0 || ::fsync(m_folder) != 0)
        fail(errno);
}

ExchangeJournal::~ExchangeJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0)
        ::close(m_folder);
}

// Returns only after fdatasync, so the group's records are on disk before the caller goes on. The
// number returned is the one to give to markLogged().
int ExchangeJournal::writeGroup(const std::vector<Record>& records)
{
    const int group = m_groups + 1;
    const auto fail = [this] {
        // A closed journal, as after complete(), made no system call that set errno, hence EBADF.
        throw AppError(QStringLiteral("入れ替えの記録を書けません: %1: %2")
                           .arg(m_path, RegularFile::osReason(m_fd < 0 ? EBADF : errno)));
    };
    if (m_fd < 0)
        fail();
    // Written a stretch at a time, so that a large group needs no text of its own size; the
    // group counts only once its "E" line is there.
    constexpr qsizetype kStretchBytes = 256 * 1024;
    QByteArray text;
    text.reserve(kStretchBytes + 1024);
    for (const Record& record : records) {
        appendRecord(text, record);
        if (text.size() >= kStretchBytes) {
            if (!writeAll(m_fd, text))
                fail();
            text.truncate(0);
        }
    }
    text.append("E ");
    ByteText::appendNumber(text, group);
    text.append('\n');
    if (!writeAll(m_fd, text) || ::fdatasync(m_fd) != 0)
        fail();
    // Advanced only after the sync, so a failed group does not use up a number.
    m_groups = group;
    return group;
}

// Neither synced nor checked: if the "L" line does not reach the disk, unlogged() still returns
// the group's records.
void ExchangeJournal::markLogged(int group)
{
    if (m_fd >= 0)
        writeAll(m_fd, "L " + QByteArray::number(group) + '\n');
}

bool ExchangeJournal::complete()
{
    if (m_folder < 0)
        return false;
    // From here on writeGroup() throws and markLogged() does nothing; the folder stays open for
    // the rename and is closed by the destructor.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    return renameDone(m_folder);
}

// Nothing means no journal could be read, with the reason in `why`, left empty when the file
// simply does not exist. An empty vector means a journal with no group left to log.
std::optional<std::vector<ExchangeJournal::Record>>
ExchangeJournal::unlogged(const QString& backupFolder, QString* why)
{
    const auto none = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString path = backupFolder + QLatin1Char('/') + kFileName;
    const int folder = openBackupFolder(backupFolder);
    if (folder < 0)
        return none(backupFolder + QStringLiteral(": ") + RegularFile::osReason(errno));
    int fd;
    do {
        // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the S_ISREG check
        // below then turns it away.
        fd = ::openat(folder, native(kFileName).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int openError = errno;
    ::close(folder);
    if (fd < 0)
        return none(openError == ENOENT
                        ? QString()
                        : path + QStringLiteral(": ") + RegularFile::osReason(openError));
    struct stat status = {};
    QFile file;
    // AutoCloseHandle hands the descriptor to `file`, so it is closed by hand only when this
    // condition fails.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return none(path + QStringLiteral(": ") + RegularFile::notRegular(status.st_mode));
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(kHeading))
        return std::vector<Record>(); // killed before its first group: nothing to complete

    // Only whole lines count: a torn last line and anything after a broken one are ignored.
    std::vector<std::pair<int, std::vector<Record>>> ended;
    // Records not yet followed by an "E" line; those still here at the end are dropped.
    std::vector<Record> open;
    QList<int> logged;
    qsizetype from = kHeading.size();
    for (qsizetype end; (end = bytes.indexOf('\n', from)) >= 0; from = end + 1) {
        const QList<QByteArray> fields = bytes.mid(from, end - from).split(' ');
        if (fields[0] == "R") {
            const std::optional<Record> record = parseRecord(fields);
            if (!record)
                break;
            open.push_back(*record);
        } else if (fields[0] == "E" && groupNumber(fields)) {
            ended.emplace_back(*groupNumber(fields), std::move(open));
            open.clear();
        } else if (fields[0] == "L" && groupNumber(fields)) {
            logged.append(*groupNumber(fields));
        } else {
            break;
        }
    }
    // Filtered only after all lines are read, since an "L" line comes after its group and maybe
    // after later ones. Lines R a, E 1, R b, E 2, L 1, R c yield just b: group 1 is logged and c's
    // group never ended.
    std::vector<Record> records;
    for (auto& [group, groupRecords] : ended) {
        if (!logged.contains(group))
            records.insert(records.end(), groupRecords.begin(), groupRecords.end());
    }
    return records;
}

// The same rename for a folder known only by its path, with no journal object open; failure is
// reported as false, not thrown.
bool ExchangeJournal::complete(const QString& backupFolder)
{
    const int folder = openBackupFolder(backupFolder);
    if (folder < 0)
        return false;
    const bool done = renameDone(folder);
    ::close(folder);
    return done;
}
