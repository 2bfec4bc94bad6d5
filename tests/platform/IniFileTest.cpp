// The ini reader against real files: the profile-file reading rules case by case.
#include "platform/IniFile.h"
#include "TestFiles.h"
#include "platform/Cp932.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class IniFileTest : public ::testing::Test
{
protected:
    IniFile write(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("test.ini"));
        TestFiles::write(path, content);
        return IniFile(path);
    }

    QTemporaryDir dir;
};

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
    const QString def = QStringLiteral("<default>");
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
        EXPECT_EQ(ini.readString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), def),
                  QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, LineFeedOnlyFilesReadTheSame)
{
    QByteArray lf = kTextFile;
    lf.replace("\r\n", "\n");
    const IniFile ini = write(lf);
    EXPECT_EQ(ini.readString(QStringLiteral("Texts"), QStringLiteral("Padded"), {}),
              QStringLiteral("spaced out"));
    EXPECT_EQ(ini.readString(QStringLiteral("Texts"), QStringLiteral("Empty"), QStringLiteral("d")),
              QString());
    EXPECT_EQ(ini.sectionNames(), QStringList({QStringLiteral("Texts"), QStringLiteral("Other")}));
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndNoSections)
{
    const IniFile ini(dir.filePath(QStringLiteral("absent.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("A"), QStringLiteral("B"), 7), 7);
    EXPECT_EQ(ini.readDateTime(QStringLiteral("A"), QStringLiteral("B"), 3.5), 3.5);
    EXPECT_TRUE(ini.sectionNames().isEmpty());
}

TEST_F(IniFileTest, SectionNamesInFileOrderEachOnce)
{
    const IniFile ini = write("[3]\nA=1\n[ 1 ]\n[Zeta]\n[2]\n[zeta]\n[10]\n");
    EXPECT_EQ(ini.sectionNames(),
              QStringList({QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("Zeta"),
                           QStringLiteral("2"), QStringLiteral("10")}));
}

TEST_F(IniFileTest, ValuesAreCutAt2047Bytes)
{
    const QByteArray longText(3000, 'x');
    const QByteArray almost(2046, 'y');
    const QByteArray kanji = Cp932::encode(QStringLiteral("日本"));
    const QByteArray quoted = '"' + QByteArray(2047, 'q') + "\"";
    const IniFile ini = write("[S]\nLong=" + longText + "\nStraddle=" + almost + kanji +
                              "\nQuoted=" + quoted + "\nExact=" + QByteArray(2047, 'e') + "\n");
    const QString s = QStringLiteral("S");
    EXPECT_EQ(ini.readString(s, QStringLiteral("Long"), {}), QString(2047, QLatin1Char('x')));
    // The two-byte character at bytes 2047-2048 would be split: it is dropped whole.
    EXPECT_EQ(ini.readString(s, QStringLiteral("Straddle"), {}), QString(2046, QLatin1Char('y')));
    EXPECT_EQ(ini.readString(s, QStringLiteral("Quoted"), {}), QString(2047, QLatin1Char('q')));
    EXPECT_EQ(ini.readString(s, QStringLiteral("Exact"), {}), QString(2047, QLatin1Char('e')));
}

TEST_F(IniFileTest, JapaneseNamesAndValuesAreCp932)
{
    QByteArray content;
    content += "[" + Cp932::encode(QStringLiteral("基本")) + "]\r\n";
    content += Cp932::encode(QStringLiteral("商品名")) + "=" +
               Cp932::encode(QStringLiteral("表示テスト")) + "\r\n";
    // ヂ is 0x83 0x61 and ア is 0x83 0x41: a trail byte folded like an ASCII letter would make
    // them one name.
    content += "[" + Cp932::encode(QStringLiteral("ヂx")) + "]\r\nKey=trail\r\n";
    const IniFile ini = write(content);
    EXPECT_EQ(ini.readString(QStringLiteral("基本"), QStringLiteral("商品名"), {}),
              QStringLiteral("表示テスト"));
    EXPECT_EQ(ini.readString(QStringLiteral("ヂX"), QStringLiteral("key"), {}),
              QStringLiteral("trail"));
    EXPECT_EQ(ini.readString(QStringLiteral("アx"), QStringLiteral("Key"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.sectionNames(), QStringList({QStringLiteral("基本"), QStringLiteral("ヂx")}));
}

struct IntegerCase
{
    const char* text;
    qint32 expected; // with the default -99
};

TEST_F(IniFileTest, IntegersDecimalHexAndRange)
{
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
    for (size_t i = 0; i < std::size(cases); ++i)
        content += "K" + QByteArray::number(qulonglong(i)) + "=" +
                   Cp932::encode(QString::fromUtf8(cases[i].text)) + "\r\n";
    const IniFile ini = write(content);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ini.readInteger(QStringLiteral("n"),
                                  QStringLiteral("k%1").arg(static_cast<qulonglong>(i)), -99),
                  cases[i].expected)
            << "value " << cases[i].text;
    }
    EXPECT_EQ(ini.readInteger(QStringLiteral("N"), QStringLiteral("Missing"), 42), 42);
}

struct DateCase
{
    const char* text;
    QDate date; // invalid: the default
    QTime time = QTime(0, 0);
};

TEST_F(IniFileTest, DatesWithAndWithoutTime)
{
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
    for (size_t i = 0; i < std::size(cases); ++i)
        content += "K" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\r\n";
    const IniFile ini = write(content);
    const TDateTime def = -1234.25;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TDateTime expected =
            cases[i].date.isValid() ? DateTime::fromDateTime(cases[i].date, cases[i].time) : def;
        EXPECT_EQ(ini.readDateTime(QStringLiteral("D"),
                                   QStringLiteral("K%1").arg(static_cast<qulonglong>(i)), def),
                  expected)
            << "value " << cases[i].text;
    }
    EXPECT_EQ(ini.readDateTime(QStringLiteral("D"), QStringLiteral("Missing"), def), def);
}

} // namespace
