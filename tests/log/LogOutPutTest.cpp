// The operation log file, byte for byte: header, entry layout, tags, cuts and the ring.
#include "log/LogOutPut.h"
#include "platform/Causes.h"
#include "platform/Clock.h"

#include "ReadOnlyPath.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QByteArray kStart("\x8B\x4E\x93\xAE"); // 起動
const QByteArray kBackupFailed("\x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76\x82\xC9"
                               "\x8E\xB8\x94\x73"); // バックアップに失敗
const QByteArray kDate("2014/04/01 09:00:00");

// 120 bytes of text, blank-padded, then CR LF.
QByteArray record(const QByteArray& text)
{
    return text + QByteArray(120 - text.size(), ' ') + "\r\n";
}

// The system's reason, as the log tells it (in Japanese, the system's text after it).
QString osText(int error)
{
    return Causes::ofErrno(error);
}

mode_t typeAt(const QString& path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & S_IFMT;
}

class LogOutPutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Trelvanik.LOG");
        Clock::setFixed(QDateTime(QDate(2014, 4, 1), QTime(9, 0, 0)));
    }
    void TearDown() override { Clock::setFixed(std::nullopt); }

    QByteArray file() const { return TestFiles::read(path); }
    QByteArray recordAt(int k) const { return file().mid(qsizetype(k) * 122, 122); }

    QTemporaryDir dir;
    QString path;
};

TEST_F(LogOutPutTest, NewLogHoldsOnlyTheEmptyHeader)
{
    LogOutPut log(path);
    EXPECT_EQ(file(), "0" + QByteArray(119, ' ') + "\r\n");
}

TEST_F(LogOutPutTest, FirstEntryLandsAfterTheHeaderAndTheHeaderNamesIt)
{
    LogOutPut log(path);
    log.Write(QStringLiteral("起動"), 0);

    const QByteArray bytes = file();
    ASSERT_EQ(bytes.size(), 244);
    EXPECT_EQ(bytes.left(122), "1" + QByteArray(119, ' ') + "\r\n");
    // Level 0 has no tag, so two blanks stand between the time and the message.
    EXPECT_EQ(bytes.mid(122), kDate + "  " + kStart + QByteArray(95, ' ') + "\r\n");
}

TEST_F(LogOutPutTest, EachLevelWritesItsTagInSuccessiveEntries)
{
    const struct
    {
        qint32 level;
        QByteArray tag;
    } cases[] = {{0, ""},      {1, "[WAR]"},  {2, "[ERR]"},      {3, "[INF]"},
                 {7, "[INF]"}, {-1, "[INF]"}, {INT_MIN, "[INF]"}};

    LogOutPut log(path);
    for (const auto& c : cases)
        log.Write(kBackupFailed, c.level);

    int k = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(recordAt(k), record(kDate + " " + c.tag + " " + kBackupFailed))
            << "level " << c.level;
        ++k;
    }
    EXPECT_EQ(file().size(), 122 * k);
    EXPECT_EQ(recordAt(0), record(QByteArray::number(k - 1)));
}

TEST_F(LogOutPutTest, LongMessageKeepsItsFirst94BytesEvenInsideATwoByteCharacter)
{
    // Byte 94 is the lead byte of "あ" (82 A0): it is kept and its trail byte is dropped.
    const QByteArray message = QByteArray(93, 'a') + "\x82\xA0" + "tail";
    LogOutPut log(path);
    log.Write(message, 2);

    const QByteArray entry = recordAt(1);
    EXPECT_EQ(entry, kDate + " [ERR] " + QByteArray(93, 'a') + "\x82" + "\r\n");
    EXPECT_EQ(entry.size(), 122);
}

// A control byte in a message could forge a line of its own; it is written as a blank and the
// entry keeps its 122 bytes.
TEST_F(LogOutPutTest, ControlBytesInAMessageAreWrittenAsBlanks)
{
    const struct
    {
        QByteArray message;
        QByteArray written;
    } cases[] = {
        {"100000000001\r\n2014/04/01 09:00:00  forged",
         "100000000001  2014/04/01 09:00:00  forged"},
        {QByteArray("a\tb\0c\x1F\x01"
                    "d",
                    8),
         "a b c  d"},
        {"\x7F kept \x82\xA0", "\x7F kept \x82\xA0"}, // DEL, blank and CP932 stay as they are
        {QByteArray(93, 'x') + "\r\n", QByteArray(93, 'x') + " "}, // the cut comes first
        // High bytes around a control byte that only the second word holds.
        {QByteArray("\x81\x40\x82\xA0\xE0\x9F\xFC\xFC\x9F\x80\xFF\x20\x20\x1F\x81\x40", 16),
         QByteArray("\x81\x40\x82\xA0\xE0\x9F\xFC\xFC\x9F\x80\xFF\x20\x20\x20\x81\x40", 16)},
    };
    LogOutPut log(path);
    for (const auto& c : cases)
        log.Write(c.message, 0);

    const QByteArray bytes = file();
    const int entries = int(std::size(cases)) + 1; // and the header
    ASSERT_EQ(bytes.size(), 122 * entries);
    EXPECT_EQ(bytes.count("\r\n"), entries) << "one line end per record";
    int k = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(recordAt(k), record(kDate + "  " + c.written)) << "entry " << k;
        ++k;
    }
}

TEST_F(LogOutPutTest, EmptyMessageWritesDateAndTagOnly)
{
    LogOutPut log(path);
    log.Write(QByteArray(), 1);
    EXPECT_EQ(recordAt(1), record(kDate + " [WAR] "));
}

TEST_F(LogOutPutTest, TimeIsZeroFilledOnATwentyFourHourClock)
{
    Clock::setFixed(QDateTime(QDate(987, 12, 3), QTime(23, 4, 5)));
    LogOutPut log(path);
    log.Write(QByteArray("x"), 0);
    EXPECT_EQ(recordAt(1), record("0987/12/03 23:04:05  x"));
}

// A header left by an earlier run (or damaged) decides where the next entry goes.
TEST_F(LogOutPutTest, HeaderDecidesTheNextEntry)
{
    const struct
    {
        QByteArray header;
        int expected;
    } cases[] = {
        {record("41"), 42},       // a new run continues the numbering
        {record("49999"), 50000}, // the last slot of the ring
        {record("50000"), 1},     // after entry 50000 the ring starts again
        {record("  7"), 8},       // blanks around the number are ignored
        {record("60000"), 1},     // above the ring
        {record("-3"), 1},        // negative
        {record("ABC"), 1},       // letters
        {record("12X"), 1},       // not wholly a number
        {record(""), 1},          // blank header
        {QByteArray(), 1},        // too short to read: an empty file
        {QByteArray("\r\n"), 1},  // too short: only a line end
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        TestFiles::write(path, c.header);
        {
            LogOutPut log(path);
            log.Write(QByteArray("entry"), 0);
        }
        const QByteArray bytes = file();
        SCOPED_TRACE(c.header.trimmed().toStdString());
        EXPECT_EQ(bytes.size(), qsizetype(c.expected + 1) * 122);
        EXPECT_EQ(recordAt(c.expected), record(kDate + "  entry"));
        EXPECT_EQ(recordAt(0), record(QByteArray::number(c.expected)));
    }
}

TEST_F(LogOutPutTest, RestartLeavesLaterEntriesUntouched)
{
    const QByteArray old2 = record("2013/01/01 00:00:00  second");
    const QByteArray old3 = record("2013/01/01 00:00:00  third");
    TestFiles::write(path, record("50000") + record("2013/01/01 00:00:00  first") + old2 + old3);

    LogOutPut log(path);
    log.Write(QByteArray("again"), 0);

    EXPECT_EQ(file(), record("1") + record(kDate + "  again") + old2 + old3);
}

TEST_F(LogOutPutTest, EntriesWrittenTogetherReadAsSingleWritesAcrossTheRingsEnd)
{
    const std::vector<LogOutPut::Entry> entries = {{QByteArray("first"), 0},
                                                   {kBackupFailed, 2},
                                                   {QByteArray("line\r\nbreak"), 1},
                                                   {QByteArray(120, 'x'), 0},
                                                   {QByteArray("last"), 3}};
    const QByteArray start = record("49998") + record("2013/01/01 00:00:00  old one");
    const QString oneByOne = dir.filePath("OneByOne.LOG");
    TestFiles::write(path, start);
    TestFiles::write(oneByOne, start);
    {
        LogOutPut together(path);
        together.Write(entries);
        LogOutPut single(oneByOne);
        for (const LogOutPut::Entry& entry : entries)
            single.Write(entry.message, entry.level);
    }

    EXPECT_EQ(file(), TestFiles::read(oneByOne));
    // 49999 and 50000, then the ring starts again at 1 and the header names the last.
    EXPECT_EQ(recordAt(0), record("3"));
    EXPECT_EQ(recordAt(49999), record(kDate + "  first"));
    EXPECT_EQ(recordAt(50000), record(kDate + " [ERR] " + kBackupFailed));
    EXPECT_EQ(recordAt(1), record(kDate + " [WAR] line  break"));
    EXPECT_EQ(recordAt(3), record(kDate + " [INF] last"));
    EXPECT_EQ(file().size(), 50001 * 122);

    // Nothing to write touches nothing.
    const QByteArray before = file();
    LogOutPut(path).Write(std::vector<LogOutPut::Entry>());
    EXPECT_EQ(file(), before);
}

TEST_F(LogOutPutTest, LinesFromOneReusedBufferReadAsEntriesWrittenOneByOne)
{
    // Messages kept one after the other in one buffer: a long one (cut at 94 bytes inside a
    // two-byte character), then shorter ones, control bytes, an empty one; put in another
    // order; then the buffer cleared and used again for shorter ones, as the exchange's groups
    // use it.
    QByteArray longLine;
    for (int i = 0; i < 30; ++i)
        longLine.append(kStart); // 120 bytes, 起動 over and over
    longLine.insert(0, 'x');     // the 94th byte is now the first of a character
    const std::vector<LogOutPut::Entry> first = {{longLine, 0},
                                                 {QByteArray("short"), 2},
                                                 {QByteArray("cr\rlf\n\ttab"), 0},
                                                 {QByteArray(), 1},
                                                 {kBackupFailed, 3}};
    const std::vector<int> order = {3, 0, 4, 2, 1};
    const std::vector<LogOutPut::Entry> second = {{QByteArray("a"), 0}, {kStart, 2}};

    const QString oneByOne = dir.filePath("OneByOne.LOG");
    {
        LogOutPut together(path);
        LogOutPut::Lines lines;
        std::vector<LogOutPut::Lines::Span> spans;
        for (const LogOutPut::Entry& entry : first)
            spans.push_back(lines.add(entry.message, entry.level));
        lines.reorder(order);
        // The spans still name their messages: the text did not move.
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(lines.text().mid(spans[i].from, spans[i].length), first[i].message) << i;
            EXPECT_EQ(lines.message(i), first[size_t(order[i])].message) << i;
        }
        together.Write(lines);
        lines.clear();
        for (const LogOutPut::Entry& entry : second) {
            lines.text().append(entry.message);
            lines.end(entry.level);
        }
        ASSERT_EQ(lines.size(), second.size());
        together.Write(lines);

        LogOutPut single(oneByOne);
        for (const int at : order)
            single.Write(first[size_t(at)].message, first[size_t(at)].level);
        for (const LogOutPut::Entry& entry : second)
            single.Write(entry.message, entry.level);
    }
    EXPECT_EQ(file(), TestFiles::read(oneByOne));
    EXPECT_EQ(recordAt(1), record(kDate + " [WAR] "));
    EXPECT_EQ(recordAt(2), record(kDate + "  " + longLine.left(94)));
    EXPECT_EQ(recordAt(4), record(kDate + "  cr lf  tab"));
    EXPECT_EQ(recordAt(6), record(kDate + "  a"));
    EXPECT_EQ(recordAt(7), record(kDate + " [ERR] " + kStart));
    EXPECT_EQ(LogOutPut::storedMessage(longLine), longLine.left(94));
}

TEST_F(LogOutPutTest, OpeningAnExistingLogWritesNothing)
{
    const QByteArray existing =
        record("2") + record("2013/01/01 00:00:00  a") + record("2013/01/01 00:00:00  b");
    TestFiles::write(path, existing);
    {
        LogOutPut log(path);
    }
    EXPECT_EQ(file(), existing);
}

TEST_F(LogOutPutTest, ExistingLogIsFoundWhateverTheCaseOfItsName)
{
    const QString upper = dir.filePath("TRELVANIK.LOG");
    TestFiles::write(upper, record("4"));

    LogOutPut(path).Write(QByteArray("x"), 0);

    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(TestFiles::read(upper).mid(5 * 122), record(kDate + "  x"));
}

TEST_F(LogOutPutTest, SecondRunContinuesWhereTheFirstStopped)
{
    {
        LogOutPut(path).Write(QByteArray("first run"), 0);
    }
    {
        LogOutPut(path).Write(QByteArray("second run"), 0);
    }

    EXPECT_EQ(file(), record("2") + record(kDate + "  first run") + record(kDate + "  second run"));
}

TEST_F(LogOutPutTest, UnreachableFileIsDroppedSilently)
{
    const QString missing = dir.filePath("missing/Trelvanik.LOG");
    EXPECT_NO_THROW({
        LogOutPut log(missing);
        log.Write(QStringLiteral("起動"), 0);
        log.Write(QStringLiteral("終了"), 2);
    });
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));

    // A folder where the file should be: nothing opens, nothing is written into it.
    const QString folder = dir.filePath("Folder.LOG");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_NO_THROW({
        LogOutPut log(folder);
        log.Write(QByteArray("x"), 0);
    });
    EXPECT_TRUE(QDir(folder).isEmpty());
}

// A write cut short (a kill, a full disk) leaves part of a record at the end of the file. The next
// entry goes where the header says, after the cut-back whole records, never after the torn bytes
// nor after a gap; the file then holds whole records only.
TEST_F(LogOutPutTest, TornTailIsCutBackBeforeTheNextEntry)
{
    const QByteArray e1 = record("2013/01/01 00:00:00  one");
    const QByteArray e2 = record("2013/01/01 00:00:00  two");
    const QByteArray e3 = record("2013/01/01 00:00:00  three");
    const QByteArray e4 = record("2013/01/01 00:00:00  four");
    const QByteArray entry = record(kDate + "  entry");
    const struct
    {
        const char* what;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"a torn entry after the named ones", record("2") + e1 + e2 + e3.left(50),
         record("3") + e1 + e2 + entry},
        {"whole entries of a cut batch, then a torn one", record("1") + e1 + e2 + e3 + e4.left(70),
         record("2") + e1 + entry + e3},
        {"a header naming an entry the cut took", record("4") + e1 + e2 + e3.left(10),
         record("3") + e1 + e2 + entry},
        {"a header naming entries far beyond the cut", record("900") + e1 + e2.left(121),
         record("2") + e1 + entry},
        {"a torn header", record("0").left(60), record("1") + entry},
        {"a torn header naming an entry", record("9").left(3), record("1") + entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        TestFiles::write(path, c.before);
        LogOutPut log(path);
        const LogOutPut::Mark start = log.mark();
        log.Write(QByteArray("entry"), 0);

        EXPECT_EQ(file(), c.after);
        EXPECT_EQ(file().size() % 122, 0);
        EXPECT_FALSE(file().contains('\0'));
        EXPECT_FALSE(log.failureSince(start).has_value());
    }
}

// Whatever stands where the log should be, the log object is made, every entry is dropped, the
// entry is never written through a link, and its owner learns where and why.
TEST_F(LogOutPutTest, LogThatIsNoRegularFileIsRefusedAndTheLossIsTold)
{
    const QString outside = dir.filePath("outside.txt");
    const QString device = dir.filePath("device");
    const bool deviceMade =
        ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const struct
    {
        const char* what;
        QString log;
        std::function<bool(const QString&)> make;
        QString reason;
        mode_t typeAfter; // what stands there afterwards, untouched
    } cases[] = {
        {"a FIFO", dir.filePath("fifo/Trelvanik.LOG"),
         [](const QString& p) {
             return QDir().mkpath(QFileInfo(p).path()) &&
                    ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
         },
         "ファイルではなく FIFO です", S_IFIFO},
        {"a folder", dir.filePath("folder/Trelvanik.LOG"),
         [](const QString& p) { return QDir().mkpath(p); }, "ファイルではなくフォルダです",
         S_IFDIR},
        {"the null device", QStringLiteral("/dev/null"), [](const QString&) { return true; },
         "ファイルではなくデバイスです", S_IFCHR},
        {"a device made here", device, [&](const QString&) { return deviceMade; },
         "ファイルではなくデバイスです", S_IFCHR},
        {"a link to another file", dir.filePath("link/Trelvanik.LOG"),
         [&](const QString& p) {
             TestFiles::write(outside, "precious");
             return QDir().mkpath(QFileInfo(p).path()) && QFile::link(outside, p);
         },
         "シンボリックリンクです（たどりません）", S_IFLNK},
        {"a link to no file", dir.filePath("dangling/TRELVANIK.LOG"),
         [&](const QString& p) {
             return QDir().mkpath(QFileInfo(p).path()) &&
                    QFile::link(dir.filePath("nothing.txt"), p);
         },
         "シンボリックリンクです（たどりません）", S_IFLNK},
        {"a missing folder", dir.filePath("missing/Trelvanik.LOG"),
         [](const QString&) { return true; }, osText(ENOENT), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make(c.log)) {
            // mknod needs a privilege that not every machine grants.
            std::printf("skipped \"%s\": this machine refused to make it\n", c.what);
            continue;
        }
        LogOutPut log(c.log);
        const LogOutPut::Mark start = log.mark();
        log.Write(QStringLiteral("起動"), 0);
        log.Write(std::vector<LogOutPut::Entry>{{"a", 0}, {"b", 2}});

        const std::optional<LogOutPut::Failure> failure = log.failureSince(start);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->path, c.log);
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_EQ(failure->lostEntries, 3);
        EXPECT_EQ(failure->text(), c.log + ": " + c.reason);
        EXPECT_EQ(typeAt(c.log), c.typeAfter);
    }
    EXPECT_EQ(TestFiles::read(outside), "precious");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing.txt")));
    EXPECT_TRUE(QDir(dir.filePath("folder/Trelvanik.LOG")).isEmpty());
}

// A log that takes the first entries and then refuses (made immutable while open, as a full disk
// would): the loss is told from the moment asked about, and the entries before stay whole.
TEST_F(LogOutPutTest, WritesRefusedLaterAreToldFromTheMomentAskedAbout)
{
    LogOutPut log(path);
    const LogOutPut::Mark opened = log.mark();
    log.Write(QByteArray("before"), 0);
    EXPECT_FALSE(log.failureSince(opened).has_value());
    const LogOutPut::Mark beforeRefusal = log.mark();
    {
        const ReadOnlyPath frozen(path);
        if (!frozen.immutable())
            GTEST_SKIP() << "the immutable flag cannot be set here (not root, or the file "
                            "system lacks it)";
        log.Write(QStringLiteral("バックアップ終了"), 0);
        log.Write(std::vector<LogOutPut::Entry>{{"a", 0}, {"b", 0}, {"c", 2}});
    }
    const LogOutPut::Mark afterRefusal = log.mark();

    for (const LogOutPut::Mark& since : {opened, beforeRefusal}) {
        const std::optional<LogOutPut::Failure> failure = log.failureSince(since);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->text(), path + ": " + osText(EPERM));
        EXPECT_EQ(failure->lostEntries, 4);
    }
    EXPECT_FALSE(log.failureSince(afterRefusal).has_value());
    EXPECT_EQ(file(), record("1") + record(kDate + "  before"));

    // Writable again: the next entry takes the next slot.
    log.Write(QByteArray("after"), 0);
    EXPECT_FALSE(log.failureSince(afterRefusal).has_value());
    EXPECT_EQ(file(), record("2") + record(kDate + "  before") + record(kDate + "  after"));
}

} // namespace
