// The ini reader against real files: the profile-file reading rules case by case.
#include "platform/IniFile.h"
#include "NotRegularFiles.h"
#include "TestFiles.h"
#include "platform/Cp932.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// Writes small ini files byte by byte into a temporary folder and reads them back through IniFile,
// first as text, then as integers and dates. Most tests pass their content to write(), which
// stores it and returns a reader for it; the missing-file and odd-entry tests build the reader
// themselves. Values are compared as raw bytes, because the files hold CP932 and the reader must
// neither convert nor split a character. Defaults are chosen to differ from the stored values, so
// that a key not found cannot pass for one that was.
class IniFileTest : public ::testing::Test
{
protected:
    // Each call overwrites the same test.ini, so a test that writes twice finishes with the first
    // reader before it writes again.
    IniFile write(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("test.ini"));
        TestFiles::write(path, content);
        return IniFile(path);
    }

    // googletest builds a new fixture for each test, so each starts with an empty folder, which is
    // removed when the test ends.
    QTemporaryDir dir;
};

// Shared by two tests. Each line has to end in CR LF, because the line-end test swaps exactly that
// pair for the other endings.
const QByteArray kTextFile = "; a comment line\r\n"
                             "[Texts]\r\n"
                             "Plain=hello\r\n"
                             "Padded = \t spaced out \t \r\n"
                             "Inner=a = b\r\n"
                             "Empty=\r\n"
                             "Blanks=   \r\n"
                             "Double=\"quoted value\"\r\n"
                             "Single='single'\r\n"
                             "Mixed=\"half'\r\n"
                             "OneQuote=\"\r\n"
                             "Twice=\"\"x\"\"\r\n"
                             "QuotedBlanks=\"  kept  \"\r\n"
                             "Path=C:\\VORDA\\DATA\r\n"
                             "Semicolon=a;b\r\n"
                             "Dup=first\r\n"
                             "dup=second\r\n"
                             "NoEquals\r\n"
                             "[Other]\r\n"
                             "Plain=other\r\n"
                             "[TEXTS]\r\n"
                             "Late=never read\r\n";

struct TextCase
{
    const char* section;
    const char* key;
    const char* expected;
};

TEST_F(IniFileTest, TextValuesFollowTheProfileRules)
{
    const IniFile ini = write(kTextFile);
    // A text found nowhere in the file, so a key that is present but empty, which gives "", can be
    // told from a key that is not found.
    const QByteArray def = "<default>";
    // Blanks are trimmed first, then one pair of equal quotes is removed: ""x"" becomes "x", and
    // the blanks inside "  kept  " survive. "half' keeps its quotes because they differ, and a
    // single " cannot be both ends of a pair. The first "=" splits the line, so Inner is "a = b".
    // Late gives the default since [TEXTS] repeats [Texts] in another case and only the first
    // section of a name is searched.
    const TextCase cases[] = {
        {"Texts", "Plain", "hello"},
        {"texts", "PLAIN", "hello"},
        {"Texts", "Padded", "spaced out"},
        {"Texts", "Inner", "a = b"},
        {"Texts", "Empty", ""},
        {"Texts", "Blanks", ""},
        {"Texts", "Double", "quoted value"},
        {"Texts", "Single", "single"},
        {"Texts", "Mixed", "\"half'"},
        {"Texts", "OneQuote", "\""},
        {"Texts", "Twice", "\"x\""},
        {"Texts", "QuotedBlanks", "  kept  "},
        {"Texts", "Path", "C:\\VORDA\\DATA"},
        {"Texts", "Semicolon", "a;b"},
        {"Texts", "DUP", "first"},
        {"Texts", "NoEquals", "<default>"},
        {"Texts", "Missing", "<default>"},
        {"Texts", "Late", "<default>"},
        {"Other", "Plain", "other"},
        {"Nowhere", "Plain", "<default>"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ini.readString(c.section, c.key, def), QByteArray(c.expected))
            << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, LinesEndAtLfCrLfOrALoneCr)
{
    const QByteArray ends[] = {"\r\n", "\n", "\r"};
    for (const QByteArray& end : ends) {
        // A copy is needed because replace changes the array in place, and the next round has to
        // start from the CR LF text.
        QByteArray content = kTextFile;
        content.replace("\r\n", end);
        const IniFile ini = write(content);
        // Line ends would not be visible in a failure message, so they are shown as hex: 0d0a, 0a
        // or 0d.
        EXPECT_EQ(ini.readString("Texts", "Padded", {}), "spaced out") << end.toHex().constData();
        EXPECT_EQ(ini.readString("Texts", "Empty", "d"), "") << end.toHex().constData();
        EXPECT_EQ(ini.readString("Other", "Plain", {}), "other") << end.toHex().constData();
        // The list keeps each header as it is spelled, so Texts and TEXTS both appear although a
        // lookup treats them as one name.
        EXPECT_EQ(ini.sectionNames(), QList<QByteArray>({"Texts", "Other", "TEXTS"}))
            << end.toHex().constData();
    }
}

struct ByteCase
{
    const char* rule;
    // QByteArray and not const char*, because some files contain a NUL. The _ba literals carry
    // their length, where a plain C string would end at that byte.
    QByteArray file;
    QByteArray section;
    QByteArray key;
    QByteArray expected; // "<default>" when the key is not found
};

// Each file is read as it stands on disk; the value asked for must come back byte for byte.
TEST_F(IniFileTest, ReadingRulesOverRawBytes)
{
    using namespace Qt::Literals::StringLiterals;
    // In CP932 a first byte pairs with the next byte only if that one can be a second byte. A
    // blank, "=", CR and LF cannot, so 0x83 before them stands alone; if it swallowed the CR in
    // "k=a\x83\r\n", the line end would be damaged. "]" is 0x5D and can be a second byte, so
    // "[\x83]" has no closing bracket left and its name is both bytes. In "x=1\n\ry=2" the LF ends
    // one line and the lone CR an empty one, so y is still found in T.
    const ByteCase cases[] = {
        {"a lone CR ends a line", "[S]\rk=v\r[T]\rx=1\r"_ba, "S", "k", "v"},
        {"a lone CR ends a line", "[S]\rk=v\r[T]\rx=1\r"_ba, "T", "x", "1"},
        {"line ends mixed", "[S]\rk=v\n[T]\r\nx=1\n\ry=2"_ba, "T", "y", "2"},
        {"CR CR is an empty line between", "[S]\r\rk=v\r\r"_ba, "S", "k", "v"},
        // ソ is 0x83 0x5D: its second byte is "]".
        {"a header never ends inside a character", "[\x83\x5D]\r\nk=1\r\n"_ba, "\x83\x5D", "k",
         "1"},
        {"a header never ends inside a character", "[a\x83\x5D]x]\r\nk=2\r\n"_ba, "a\x83\x5D", "k",
         "2"},
        {"a value holding ソ", "[S]\r\nk=\x83\x5D\r\n"_ba, "S", "k", "\x83\x5D"},
        {"a quoted value holding ソ", "[S]\r\nk=\"\x83\x5D\"\r\n"_ba, "S", "k", "\x83\x5D"},
        {"a key holding ソ", "[S]\r\nk\x83\x5D=v\r\n"_ba, "S", "K\x83\x5D", "v"},
        // ア is 0x83 0x41 and ヂ 0x83 0x61: the second bytes differ only as letters would.
        {"a second byte is never case-folded", "[S]\r\n\x83\x41=v\r\n"_ba, "S", "\x83\x61",
         "<default>"},
        {"a second byte is never case-folded", "[S]\r\n\x83\x41=v\r\n"_ba, "s", "\x83\x41", "v"},
        {"a first byte without a second stands alone", "[S]\r\nk\x83=v\r\n"_ba, "S", "k\x83", "v"},
        {"a first byte without a second stands alone", "[S]\r\nk=a\x83 \r\n"_ba, "S", "k", "a\x83"},
        {"a first byte without a second stands alone", "[S]\r\nk=a\x83\r\nj=b\r\n"_ba, "S", "j",
         "b"},
        {"a first byte without a second stands alone", "[\x83 ]\r\nk=1\r\n"_ba, "\x83", "k", "1"},
        {"a header whose only ] is a second byte runs to the line end", "[\x83]\r\nk=1\r\n"_ba,
         "\x83]", "k", "1"},
        {"a NUL ends a value", "[S]\r\nk=ab\0cd\r\n"_ba, "S", "k", "ab"},
        {"a NUL ends a value", "[S]\r\nk=ab \0cd\r\n"_ba, "S", "k", "ab"},
        {"a NUL ends a value", "[S]\r\nk=\"ab\"\0cd\r\n"_ba, "S", "k", "ab"},
        {"a NUL ends a value", "[S]\r\nk=\0\r\nj=after\r\n"_ba, "S", "j", "after"},
        {"a NUL ends a value", "[S]\r\nk=\0\r\n"_ba, "S", "k", ""},
        {"bytes that are not CP932 stay", "[S]\r\nk=\x80\r\n"_ba, "S", "k", "\x80"},
        {"bytes that are not CP932 stay", "[S]\r\nk=\xfd\xfe\r\n"_ba, "S", "k", "\xfd\xfe"},
        {"bytes that are not CP932 stay", "[S]\r\nk=\xa0v\xa0\r\n"_ba, "S", "k", "\xa0v\xa0"},
        {"bytes that are not CP932 stay", "[\xff]\r\n\x80=\xff\r\n"_ba, "\xff", "\x80", "\xff"},
        {"a repeated name reads its first section", "[1]\n[2]\nk=a\n[2]\nk=b\nj=c\n[3]\n"_ba, "2",
         "k", "a"},
        {"a repeated name reads its first section", "[1]\n[2]\nk=a\n[2]\nk=b\nj=c\n[3]\n"_ba, "2",
         "j", "<default>"},
        {"a repeated name reads its first section", "[Up]\nk=a\n[up]\nk=b\n"_ba, "UP", "k", "a"},
    };
    for (const ByteCase& c : cases) {
        const IniFile ini = write(c.file);
        // The whole file is printed as hex because its bytes may be NULs or no valid text at all.
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected)
            << c.rule << ": " << c.file.toHex(' ').constData();
    }
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndNoSections)
{
    // Nothing has been written at this path. The reader can still be built, and each read hands
    // back the default of its own caller.
    const IniFile ini(dir.filePath(QStringLiteral("absent.ini")));
    EXPECT_EQ(ini.readString("A", "B", "d"), "d");
    EXPECT_EQ(ini.readInteger("A", "B", 7), 7);
    EXPECT_EQ(ini.readDateTime("A", "B", 3.5), 3.5);
    EXPECT_TRUE(ini.sectionNames().isEmpty());
}

// A FIFO, a folder or a device where the file should be reads as a missing file, at once: the
// entry is never waited on nor read. A link to a regular file reads as that file.
TEST_F(IniFileTest, EntryThatIsNoRegularFileReadsAsMissing)
{
    for (const NotRegularFiles::Kind& kind : NotRegularFiles::kinds()) {
        SCOPED_TRACE(kind.what);
        const QString path = dir.filePath(QString::fromLatin1(kind.what));
        // Some kinds may need rights the test's user lacks, as a device node usually does. Such a
        // kind is skipped with a printed note, and the others are still tried.
        if (!kind.make(path)) {
            std::printf("skipped \"%s\": this machine refused to make it\n", kind.what);
            continue;
        }
        // The optional lets the reader be built inside the timed call and still be used after it.
        std::optional<IniFile> ini;
        // Opening a FIFO for reading normally blocks until a writer appears, so the construction
        // runs under a guard that notices waiting. It has to be an ASSERT: without a finished
        // construction ini would be empty and the reads below would be undefined.
        ASSERT_TRUE(NotRegularFiles::endsWithoutWaiting(path, [&] { ini.emplace(path); }))
            << "the reader waited on it";
        EXPECT_EQ(ini->readString("A", "B", "d"), "d");
        EXPECT_EQ(ini->readInteger("A", "B", 7), 7);
        EXPECT_TRUE(ini->sectionNames().isEmpty());
    }
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    TestFiles::write(real, "[A]\r\nB=linked\r\n");
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    // On Unix this makes a symbolic link, so the check of the kind of entry has to look at the
    // target and not at the link.
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_EQ(IniFile(link).readString("A", "B", "d"), "linked");
}

TEST_F(IniFileTest, SectionNamesAreEveryHeaderInFileOrder)
{
    // Blanks around a name are trimmed, so "[ 1 ]" is listed as 1, and "[]" counts as a section
    // with an empty name. Repeated names stay in the list, and 10 stays after 2 because of its
    // place in the file, not because of any sorting.
    const IniFile ini = write("[3]\nA=1\n[ 1 ]\n[Zeta]\n[2]\n[zeta]\n[2]\n[10]\n[]\n[\x83\x5D]\n");
    EXPECT_EQ(ini.sectionNames(),
              QList<QByteArray>({"3", "1", "Zeta", "2", "zeta", "2", "10", "", "\x83\x5D"}));
    EXPECT_EQ(write("[1]\r\n[2]\r\n[2]\r\n[3]\r\n").sectionNames(),
              QList<QByteArray>({"1", "2", "2", "3"}));
}

TEST_F(IniFileTest, ValuesAreCutAt2047Bytes)
{
    const QByteArray longText(3000, 'x');
    // One byte short of the limit, so whatever follows starts on the last byte that still fits.
    const QByteArray almost(2046, 'y');
    const QByteArray kanji = Cp932::encode(QStringLiteral("日本"));
    // With its quotes this value is 2049 bytes long, yet all 2047 letters must come back. The
    // quotes therefore have to go before the cut; cutting first would leave an opening quote and
    // 2046 letters.
    const QByteArray quoted = '"' + QByteArray(2047, 'q') + "\"";
    const IniFile ini = write("[S]\nLong=" + longText + "\nStraddle=" + almost + kanji +
                              "\nQuoted=" + quoted + "\nExact=" + QByteArray(2047, 'e') + "\n");
    EXPECT_EQ(ini.readString("S", "Long", {}), QByteArray(2047, 'x'));
    // The two-byte character at bytes 2047-2048 would be split: it is dropped whole.
    EXPECT_EQ(ini.readString("S", "Straddle", {}), almost);
    EXPECT_EQ(ini.readString("S", "Quoted", {}), QByteArray(2047, 'q'));
    // The limit is inclusive: a value of exactly 2047 bytes loses nothing.
    EXPECT_EQ(ini.readString("S", "Exact", {}), QByteArray(2047, 'e'));
    // A first byte at the cut with no second byte after it is one byte: it is kept.
    EXPECT_EQ(write("[S]\nLone=" + almost + "\x83!!\n").readString("S", "Lone", {}),
              almost + "\x83");
}

TEST_F(IniFileTest, JapaneseNamesAndValuesAreCp932)
{
    // Names and values are encoded one by one, because the literals in this source are not CP932
    // and would put other bytes into the file.
    QByteArray content;
    content += "[" + Cp932::encode(QStringLiteral("基本")) + "]\r\n";
    content += Cp932::encode(QStringLiteral("商品名")) + "=" +
               Cp932::encode(QStringLiteral("表示テスト")) + "\r\n";
    // ヂ is 0x83 0x61 and ア is 0x83 0x41: a trail byte folded like an ASCII letter would make
    // them one name.
    content += "[" + Cp932::encode(QStringLiteral("ヂx")) + "]\r\nKey=trail\r\n";
    const IniFile ini = write(content);
    // Section and key arguments are bytes too, so a Japanese name has to be encoded the same way
    // before it can match.
    const auto cp932 = [](const char16_t* text) { return Cp932::encode(QString::fromUtf16(text)); };
    EXPECT_EQ(Cp932::decode(ini.readString(cp932(u"基本"), cp932(u"商品名"), {})),
              QStringLiteral("表示テスト"));
    // The ASCII letter after the kana is still folded, so ヂX finds [ヂx], while アx below must not
    // find it.
    EXPECT_EQ(ini.readString(cp932(u"ヂX"), "key", {}), "trail");
    EXPECT_EQ(ini.readString(cp932(u"アx"), "Key", "d"), "d");
    EXPECT_EQ(ini.sectionNames(), QList<QByteArray>({cp932(u"基本"), cp932(u"ヂx")}));
}

struct IntegerCase
{
    const char* text;
    qint32 expected; // with the default -99
};

// The accepted form is an optional sign, an optional 0x, 0X or $, then digits up to the end of the
// value. Anything left over gives the default and not the part read so far: 12abc is -99, not 12.
TEST_F(IniFileTest, IntegersDecimalHexAndRange)
{
    // The range is checked with the sign applied: -0x80000000 is the smallest qint32 and passes,
    // while 0x80000000 is one too large and gives the default; it does not wrap to a negative
    // number. The smallest value is written as -2147483647 - 1 because C++ reads 2147483648 before
    // the minus, and that does not fit an int.
    const IntegerCase cases[] = {
        {"8", 8},
        {"+8", 8},
        {"-8", -8},
        {"007", 7},
        {"0x1", 1},
        {"0X1f", 31},
        {"$1", 1},
        {"$ff", 255},
        {"-$10", -16},
        {"-0x10", -16},
        {"+0x10", 16},
        {"\"5\"", 5},
        {"'0x2'", 2},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0x7FFFFFFF", 2147483647},
        {"-0x80000000", -2147483647 - 1},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"0x80000000", -99},
        {"$FFFFFFFF", -99},
        {"99999999999999999999", -99},
        {"", -99},
        {"abc", -99},
        {"12abc", -99},
        {"1.5", -99},
        {"1 2", -99},
        {"- 5", -99},
        {"0x", -99},
        {"$", -99},
        {"-", -99},
        {"0xG1", -99},
        {"x10", -99},
        {"--1", -99},
        {"１", -99}, // a full-width digit is not a digit
    };
    QByteArray content = "[N]\r\n";
    // All rows go into one file, row i under the key Ki, so the order of the table ties each value
    // to its expected result.
    for (size_t i = 0; i < std::size(cases); ++i)
        content += "K" + QByteArray::number(qulonglong(i)) + "=" +
                   Cp932::encode(QString::fromUtf8(cases[i].text)) + "\r\n";
    const IniFile ini = write(content);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Section and key are asked for in small letters though the file has capitals, so integer
        // reads are shown to ignore case too.
        EXPECT_EQ(ini.readInteger("n", "k" + QByteArray::number(qulonglong(i)), -99),
                  cases[i].expected)
            << "value " << cases[i].text;
    }
    EXPECT_EQ(ini.readInteger("N", "Missing", 42), 42);
}

struct DateCase
{
    const char* text;
    QDate date; // invalid: the default
    // Rows that leave the time out expect midnight, as a date without a time should read.
    QTime time = QTime(0, 0);
};

TEST_F(IniFileTest, DatesWithAndWithoutTime)
{
    // The year needs four digits; month, day and hour take one or two, but minutes need two, so
    // 9:05 is read and 12:5 is not. Spaces or a tab must separate date and time, and seconds are
    // optional. Dates have to exist: 2012/02/29 is read, 2013/02/29 is not. A bad time spoils the
    // whole value: 2014/04/01 24:00 gives the default and not the date alone.
    const DateCase cases[] = {
        {"2014/04/01", QDate(2014, 4, 1)},
        {"2014/4/1", QDate(2014, 4, 1)},
        {"1989/12/31", QDate(1989, 12, 31)},
        {"2014/04/01 12:00", QDate(2014, 4, 1), QTime(12, 0)},
        {"2014/04/01 9:05", QDate(2014, 4, 1), QTime(9, 5)},
        {"2014/04/01\t23:59:59", QDate(2014, 4, 1), QTime(23, 59, 59)},
        {"2014/04/01   0:00:30", QDate(2014, 4, 1), QTime(0, 0, 30)},
        {"\"2014/04/01\"", QDate(2014, 4, 1)},
        {"2012/02/29", QDate(2012, 2, 29)},
        {"2014/02/30", QDate()},
        {"2013/02/29", QDate()},
        {"2014/13/01", QDate()},
        {"2014/00/10", QDate()},
        {"2014/04/00", QDate()},
        {"14/04/01", QDate()},
        {"2014-04-01", QDate()},
        {"2014/04", QDate()},
        {"2014/004/01", QDate()},
        {"2014/04/01x", QDate()},
        {"2014/04/0112:00", QDate()},
        {"2014/04/01 24:00", QDate()},
        {"2014/04/01 12:60", QDate()},
        {"2014/04/01 12:5", QDate()},
        {"2014/04/01 12", QDate()},
        {"2014/04/01 12:00:", QDate()},
        {"2014/04/01 12:00 x", QDate()},
        {"", QDate()},
        {"tomorrow", QDate()},
    };
    QByteArray content = "[D]\r\n";
    // The texts are plain ASCII, which has the same bytes in CP932, so they need no encoding here.
    for (size_t i = 0; i < std::size(cases); ++i)
        content += "K" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\r\n";
    const IniFile ini = write(content);
    // A negative value lies before 30 December 1899 and all dates in the table are later, so the
    // default cannot be mistaken for a date that was read.
    const TDateTime def = -1234.25;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // An invalid QDate marks a row that must be refused. The others are converted by
        // DateTime::fromDateTime, so this test checks the parsing and leaves the day numbers to
        // that function's own test.
        const TDateTime expected =
            cases[i].date.isValid() ? DateTime::fromDateTime(cases[i].date, cases[i].time) : def;
        EXPECT_EQ(ini.readDateTime("D", "K" + QByteArray::number(qulonglong(i)), def), expected)
            << "value " << cases[i].text;
    }
    EXPECT_EQ(ini.readDateTime("D", "Missing", def), def);
}

} // namespace
