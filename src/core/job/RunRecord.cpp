// The run's own record in its backup folder.
#include "RunRecord.h"

#include "ExchangeLine.h"
#include "goods/GoodsMaster.h"
#include "platform/AppError.h"
#include "platform/ByteText.h"
#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"
#include "platform/SharedRights.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray kFormat1 = "trelvanik journal 1\n";
const QByteArray kFormat2 = "trelvanik journal 2\n";
const QByteArray kFormat3 = "trelvanik journal 3\n";
// In place of a line's hex (format 3): the line is the exchange's own for the record's prices.
constexpr char kExchangeLineMark = '=';
// The formats whose header names the installation and the stamp.
const std::array<std::pair<QByteArray, int>, 2> kHeadedFormats = {{{kFormat2, 2}, {kFormat3, 3}}};

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

int openFolderAt(int parent, const QByteArray& name)
{
    int fd;
    do {
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// `path`'s folder "PendrikBAK/<stamp>", opened from the installation folder without following
// a link at either of its two last steps. -1 with errno set when it cannot be.
int openBackupFolder(const QString& path)
{
    const qsizetype stampAt = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype rootAt = stampAt > 0 ? path.lastIndexOf(QLatin1Char('/'), stampAt - 1) : -1;
    if (rootAt < 0) {
        errno = ENOENT;
        return -1;
    }
    const QString install = rootAt == 0 ? QStringLiteral("/") : path.left(rootAt);
    const int installFd = openFolderAt(AT_FDCWD, native(install));
    if (installFd < 0)
        return -1;
    const int rootFd = openFolderAt(installFd, native(path.mid(rootAt + 1, stampAt - rootAt - 1)));
    int error = errno;
    ::close(installFd);
    if (rootFd < 0) {
        errno = error;
        return -1;
    }
    const int folderFd = openFolderAt(rootFd, native(path.mid(stampAt + 1)));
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
char codeKind(const GoodsKey& key)
{
    switch (key.stored()) {
    case GoodsKey::Stored::Text:
        return 't';
    case GoodsKey::Stored::RawText:
        return 'r';
    case GoodsKey::Stored::Blob:
        break;
    }
    return 'b';
}

// Writes the lowercase hexadecimal digits of `bytes` at `out`; where they end.
char* putHex(char* out, QByteArrayView bytes)
{
    // Both digits of a byte at once.
    static constexpr auto kPairs = [] {
        constexpr char kDigits[] = "0123456789abcdef";
        std::array<char, 512> pairs{};
        for (int b = 0; b < 256; ++b) {
            pairs[size_t(2 * b)] = kDigits[b >> 4];
            pairs[size_t(2 * b + 1)] = kDigits[b & 0x0f];
        }
        return pairs;
    }();
    for (const char c : bytes) {
        const char* const pair = kPairs.data() + 2 * static_cast<unsigned char>(c);
        out[0] = pair[0];
        out[1] = pair[1];
        out += 2;
    }
    return out;
}

// Appends one record line: "R", the code's hex and kind, the new-rate field, the prices after
// and before, the line's hex, or "=" for the exchange's own line of those prices (`line`
// null). Written in place: an exchange writes one for each of up to a million goods.
void appendRecord(QByteArray& text, const GoodsKey& key, bool newIsPrice10,
                  std::initializer_list<qint32> prices, std::optional<QByteArrayView> line)
{
    const qsizetype start = text.size();
    const qsizetype lineSize = line ? 2 * line->size() : 1;
    // "R " hex " k " "10 " four prices of at most 11 characters and a blank each, hex, "\n".
    text.resize(start + 2 + 2 * key.bytes().size() + 3 + 3 + 4 * 12 + lineSize + 1);
    char* const begin = text.data() + start;
    char* out = begin;
    *out++ = 'R';
    *out++ = ' ';
    out = putHex(out, key.bytes());
    *out++ = ' ';
    *out++ = codeKind(key);
    *out++ = ' ';
    if (newIsPrice10)
        *out++ = '1', *out++ = '0';
    else
        *out++ = '9';
    *out++ = ' ';
    for (const qint32 price : prices) {
        out = std::to_chars(out, out + 11, price).ptr;
        *out++ = ' ';
    }
    if (line)
        out = putHex(out, *line);
    else
        *out++ = kExchangeLineMark;
    *out++ = '\n';
    text.truncate(start + (out - begin));
}

void appendRecord(QByteArray& text, const RunRecord::Record& record)
{
    appendRecord(text, record.key, record.newIsPrice10,
                 {record.price10, record.price9, record.before10, record.before9}, record.line);
}

void appendRecord(QByteArray& text, const RunRecord::Stored& stored, QByteArrayView lines)
{
    appendRecord(text, stored.key, stored.newIsPrice10,
                 {stored.price10, stored.price9, stored.before10, stored.before9},
                 stored.exchangeLine
                     ? std::nullopt
                     : std::optional(lines.sliced(stored.line.from, stored.line.length)));
}

// The exchange's own lines, one for each choice of the new-rate field.
class ExchangeLines
{
public:
    // The line of `record`, whose prices are those after the exchange.
    QByteArray of(const RunRecord::Record& record) const
    {
        QByteArray line;
        if (record.newIsPrice10)
            m_newIs10.append(line, record.key.bytes(), record.price10, record.price9);
        else
            m_newIs9.append(line, record.key.bytes(), record.price9, record.price10);
        return line;
    }

private:
    ExchangeLine m_newIs10{GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field};
    ExchangeLine m_newIs9{GoodsMaster::kPrice9Field, GoodsMaster::kPrice10Field};
};

bool isHex(QByteArrayView text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return text.size() % 2 == 0;
}

std::optional<qint32> price(QByteArrayView text)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

// The fields of `line` between single blanks.
void splitFields(QByteArrayView line, std::vector<QByteArrayView>& fields)
{
    fields.clear();
    qsizetype from = 0;
    for (qsizetype blank; (blank = line.indexOf(' ', from)) >= 0; from = blank + 1)
        fields.push_back(line.sliced(from, blank - from));
    fields.push_back(line.sliced(from));
}

// A record line of `format`: format 1 has no prices before the store (they were the prices
// after, exchanged); format 3 may name the exchange's line instead of holding it.
bool parseRecord(const std::vector<QByteArrayView>& fields, int format,
                 const ExchangeLines& exchange, RunRecord::Record& record)
{
    const size_t count = format == 1 ? 7 : 9;
    if (fields.size() != count)
        return false;
    const bool namedLine =
        format >= 3 && fields[count - 1] == QByteArrayView(&kExchangeLineMark, 1);
    if (!isHex(fields[1]) || (!namedLine && !isHex(fields[count - 1])) ||
        (fields[2] != "t" && fields[2] != "r" && fields[2] != "b") ||
        (fields[3] != "10" && fields[3] != "9"))
        return false;
    const std::optional<qint32> after10 = price(fields[4]);
    const std::optional<qint32> after9 = price(fields[5]);
    const std::optional<qint32> before10 = format == 1 ? after9 : price(fields[6]);
    const std::optional<qint32> before9 = format == 1 ? after10 : price(fields[7]);
    if (!after10 || !after9 || !before10 || !before9)
        return false;
    record.key = GoodsKey(QByteArray::fromHex(fields[1].toByteArray()),
                          fields[2] == "t"   ? GoodsKey::Stored::Text
                          : fields[2] == "r" ? GoodsKey::Stored::RawText
                                             : GoodsKey::Stored::Blob);
    record.newIsPrice10 = fields[3] == "10";
    record.price10 = *after10;
    record.price9 = *after9;
    record.before10 = *before10;
    record.before9 = *before9;
    record.line =
        namedLine ? exchange.of(record) : QByteArray::fromHex(fields[count - 1].toByteArray());
    return true;
}

// The group number of a mark line "E n", "C n" or "L n"; nothing when it is no such line.
std::optional<int> groupNumber(QByteArrayView line)
{
    if (line.size() < 3 || line[1] != ' ')
        return std::nullopt;
    bool ok = false;
    const int n = line.sliced(2).toInt(&ok);
    return ok && n > 0 ? std::optional<int>(n) : std::nullopt;
}

// A header cut short by a kill: the run made no group.
bool isTornHeader(const QByteArray& bytes)
{
    if (bytes.size() >= 256 || bytes.contains("\nR "))
        return false;
    return std::any_of(kHeadedFormats.begin(), kHeadedFormats.end(), [&bytes](const auto& format) {
        return format.first.startsWith(bytes) || bytes.startsWith(format.first);
    });
}

bool renameDone(int folder)
{
    return ::renameat(folder, native(RunRecord::kFileName).constData(), folder,
                      native(RunRecord::kDoneFileName).constData()) == 0;
}

bool isStamp(QByteArrayView text)
{
    if (text.size() != 14)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The file `name` of the folder open as `folder`: a regular file, read whole. Nothing when it
// is missing (`why` empty) or cannot be read (`why` says why).
std::optional<QByteArray> readFileAt(int folder, const QString& name, const QString& shown,
                                     QString& why)
{
    int fd;
    do {
        fd = ::openat(folder, native(name).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = errno == ENOENT ? QString()
                              : shown + QStringLiteral(": ") + RegularFile::osReason(errno);
        return std::nullopt;
    }
    struct stat status = {};
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        why = shown + QStringLiteral(": ") + RegularFile::notRegular(status.st_mode);
        return std::nullopt;
    }
    return file.readAll();
}

// The header of `bytes` and where its groups begin; nothing when it is no record's.
std::optional<std::pair<RunRecord::Header, qsizetype>> parseHeader(const QByteArray& bytes)
{
    RunRecord::Header header;
    if (bytes.startsWith(kFormat1)) {
        header.format = 1;
        return std::pair(header, kFormat1.size());
    }
    const auto headed =
        std::find_if(kHeadedFormats.begin(), kHeadedFormats.end(),
                     [&bytes](const auto& format) { return bytes.startsWith(format.first); });
    if (headed == kHeadedFormats.end())
        return std::nullopt;
    header.format = headed->second;
    qsizetype from = headed->first.size();
    for (const char kind : {'I', 'S'}) {
        const qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = QByteArrayView(bytes).sliced(from, end - from);
        if (line.size() < 3 || line[0] != kind || line[1] != ' ')
            return std::nullopt;
        const QByteArrayView value = line.sliced(2);
        if (kind == 'I' && (value.isEmpty() || !isHex(value)))
            return std::nullopt;
        if (kind == 'S' && !isStamp(value))
            return std::nullopt;
        if (kind == 'I')
            header.identity = value.toByteArray();
        else
            header.stamp = QString::fromLatin1(value);
        from = end + 1;
    }
    return std::pair(header, from);
}

} // namespace

Result<void> RunRecord::create(int folder, const QString& shownFolder, const QString& stamp,
                               const QByteArray& identity)
{
    const QString shown = shownFolder + QLatin1Char('/') + kFileName;
    int fd;
    do {
        fd = ::openat(folder, native(kFileName).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failure{Error::onFile(Error::Kind::FileSystem, shown, RegularFile::osReason(errno))};
    // With the rights the backup folder gives its group: a restore or a completion run by
    // another user of the shop reads this record and renames it.
    const Result<void> given = SharedRights::give(fd, folder, shown, 0666);
    if (!given) {
        ::close(fd);
        ::unlinkat(folder, native(kFileName).constData(), 0);
        return Failure{given.error()};
    }
    QByteArray header = kFormat3;
    header.append("I ").append(identity).append("\nS ").append(stamp.toLatin1()).append('\n');
    const bool written = writeAll(fd, header) && ::fdatasync(fd) == 0;
    const int error = errno;
    const auto failed = [](const QString& file, int reason) {
        return Failure{Error::onFile(Error::Kind::FileSystem, file, RegularFile::osReason(reason))};
    };
    if (::close(fd) != 0 && written)
        return failed(shown, errno);
    if (!written)
        return failed(shown, error);
    return {};
}

Result<void> RunRecord::create(const QString& backupFolder, const QString& stamp,
                               const QByteArray& identity)
{
    const int folder = openBackupFolder(backupFolder);
    if (folder < 0)
        return Failure{
            Error::onFile(Error::Kind::FileSystem, backupFolder, RegularFile::osReason(errno))};
    Result<void> made = create(folder, backupFolder, stamp, identity);
    if (made && ::fsync(folder) != 0)
        made = Failure{
            Error::onFile(Error::Kind::FileSystem, backupFolder, RegularFile::osReason(errno))};
    ::close(folder);
    return made;
}

RunRecord::RunRecord(const QString& backupFolder)
    : m_path(backupFolder + QLatin1Char('/') + kFileName)
{
    const auto fail = [this](int error) {
        const QString reason = RegularFile::osReason(error);
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_folder >= 0)
            ::close(std::exchange(m_folder, -1));
        throw AppError(QStringLiteral("入れ替えの記録を開けません: %1: %2").arg(m_path, reason));
    };
    m_folder = openBackupFolder(backupFolder);
    if (m_folder < 0)
        fail(errno);
    do {
        m_fd = ::openat(m_folder, native(kFileName).constData(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        fail(errno);
    struct stat status = {};
    if (::fstat(m_fd, &status) != 0)
        fail(errno);
    if (!S_ISREG(status.st_mode))
        fail(EINVAL);
}

RunRecord::~RunRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0)
        ::close(m_folder);
}

template <typename Item, typename Append>
int RunRecord::writeRecords(const std::vector<Item>& items, const Append& append)
{
    const int group = m_groups + 1;
    const auto fail = [this] {
        throw AppError(QStringLiteral("入れ替えの記録を書けません: %1: %2")
                           .arg(m_path, RegularFile::osReason(m_fd < 0 ? EBADF : errno)));
    };
    if (m_fd < 0)
        fail();
    // Written a stretch at a time, so that a large group needs no text of its own size; the
    // group counts only once its "E" line is there. The stretch keeps its memory across groups.
    constexpr qsizetype kStretchBytes = 256 * 1024;
    QByteArray& text = m_stretch;
    text.truncate(0);
    text.reserve(kStretchBytes + 1024);
    for (const Item& item : items) {
        append(text, item);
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
    m_groups = group;
    return group;
}

int RunRecord::writeGroup(const std::vector<Record>& records)
{
    return writeRecords(records,
                        [](QByteArray& text, const Record& record) { appendRecord(text, record); });
}

int RunRecord::writeGroup(const std::vector<Stored>& stored, QByteArrayView lines)
{
    return writeRecords(
        stored, [lines](QByteArray& text, const Stored& item) { appendRecord(text, item, lines); });
}

void RunRecord::markCommitted(int group)
{
    if (m_fd >= 0)
        writeAll(m_fd, "C " + QByteArray::number(group) + '\n');
}

void RunRecord::markLogged(int group)
{
    if (m_fd >= 0)
        writeAll(m_fd, "L " + QByteArray::number(group) + '\n');
}

bool RunRecord::complete()
{
    if (m_folder < 0)
        return false;
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    return renameDone(m_folder);
}

Result<std::optional<RunRecord::Header>> RunRecord::read(const QString& backupFolder, Which which,
                                                         const Visitor& visit)
{
    QString reason;
    // No record (no reason) or one that cannot be read (the reason, "file: reason").
    const auto none = [&reason]() -> Result<std::optional<Header>> {
        if (reason.isEmpty())
            return std::optional<Header>();
        return Failure{Error{Error::Kind::FileSystem, reason, QString()}};
    };
    const int folder = openBackupFolder(backupFolder);
    if (folder < 0) {
        reason = backupFolder + QStringLiteral(": ") + RegularFile::osReason(errno);
        return none();
    }
    QString shown = backupFolder + QLatin1Char('/') + kFileName;
    std::optional<QByteArray> bytes = readFileAt(folder, kFileName, shown, reason);
    if (!bytes && reason.isEmpty() && which == Which::Any) {
        shown = backupFolder + QLatin1Char('/') + kDoneFileName;
        bytes = readFileAt(folder, kDoneFileName, shown, reason);
    }
    ::close(folder);
    if (!bytes)
        return none();
    const std::optional<std::pair<Header, qsizetype>> header = parseHeader(*bytes);
    if (!header) {
        if (isTornHeader(*bytes))
            return std::optional<Header>(Header{});
        reason = shown + QStringLiteral(": 入れ替えの記録の形式ではありません");
        return none();
    }
    const int format = header->first.format;

    // First the marks of each group (they come after its records), then the records with them.
    // Only whole lines count: a torn last line and anything after a broken one are ignored.
    struct Ended
    {
        int number;
        qsizetype from; // where its records begin
        qsizetype to;   // where its end mark begins
    };
    std::map<int, Group> groups;
    std::vector<Ended> ended;
    const QByteArrayView all(*bytes);
    qsizetype groupFrom = header->second;
    for (qsizetype from = groupFrom, end; (end = bytes->indexOf('\n', from)) >= 0; from = end + 1) {
        const QByteArrayView line = all.sliced(from, end - from);
        if (line.startsWith("R "))
            continue; // read with its group
        const std::optional<int> number = groupNumber(line);
        if (!number)
            break;
        Group& group = groups[*number];
        group.number = *number;
        if (line[0] == 'E') {
            ended.push_back({*number, groupFrom, from});
            groupFrom = end + 1;
        } else if (line[0] == 'C' && format >= 2) {
            group.committed = true;
        } else if (line[0] == 'L') {
            group.logged = true;
        } else {
            break;
        }
    }
    // A group is handed out whole or not at all: a broken record ends the reading there.
    std::vector<Record> records;
    std::vector<QByteArrayView> fields;
    const ExchangeLines exchangeLines;
    for (const Ended& span : ended) {
        records.clear();
        for (qsizetype at = span.from; at < span.to;) {
            const qsizetype end = bytes->indexOf('\n', at);
            const QByteArrayView line = all.sliced(at, end - at);
            at = end + 1;
            if (!line.startsWith("R "))
                continue; // the marks of the group before
            splitFields(line, fields);
            records.emplace_back();
            if (!parseRecord(fields, format, exchangeLines, records.back()))
                return std::optional<Header>(header->first);
        }
        const Group& group = groups[span.number];
        for (Record& record : records)
            visit(group, record);
    }
    return std::optional<Header>(header->first);
}

Result<std::vector<RunRecord::Record>> RunRecord::unlogged(const QString& backupFolder)
{
    std::vector<Record> records;
    const Result<std::optional<Header>> header =
        read(backupFolder, Which::Unfinished, [&records](const Group& group, Record& record) {
            if (!group.logged)
                records.push_back(std::move(record));
        });
    if (!header)
        return Failure{header.error()};
    return records;
}

bool RunRecord::complete(const QString& backupFolder)
{
    const int folder = openBackupFolder(backupFolder);
    if (folder < 0)
        return false;
    const bool done = renameDone(folder);
    ::close(folder);
    return done;
}
