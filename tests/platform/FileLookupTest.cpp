// Case-blind file names and Windows wildcards over real folders.
#include "platform/FileLookup.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks the wildcard match on pairs of strings first, then the listing and the case-blind lookup
// that work on real folders. Each folder test fills its own temporary folder, so none depends on
// what another left behind. The lookup tests need a file system that keeps names apart by case,
// since one of them stores two files whose names differ in nothing else.
struct WildcardCase
{
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(FileLookupWildcard, WindowsRules)
{
    // A final ".*" also matches a name without a dot, so GOODS fits "GOODS.*", but GOODSX does
    // not, because only a dot may follow. "?" takes exactly one character: A1.DB fits "A?.DB",
    // A.DB and A12.DB do not. "abcbc" against "a*bc" needs the star to widen: taking nothing, it
    // would leave the second "bc" over, so it has to take the first "bc".
    const WildcardCase cases[] = {
        {"GOODSMST.DB", "GOODS*.*", true},
        {"goods.db", "GOODS*.*", true},
        {"GOODS", "GOODS*.*", true},
        {"GoodsMenu.px", "GOODS*.*", true},
        {"GOODSMST.DB.BAK", "GOODS*.*", true},
        {"GOOD.DB", "GOODS*.*", false},
        {"XGOODS.DB", "GOODS*.*", false},
        {"README", "*.*", true},
        {"a.b", "*.*", true},
        {".hidden", "*.*", true},
        {"anything", "*", true},
        {"", "*", true},
        {"GOODS.DB", "GOODS.*", true},
        {"GOODS", "GOODS.*", true},
        {"GOODSX", "GOODS.*", false},
        {"A1.DB", "A?.DB", true},
        {"A.DB", "A?.DB", false},
        {"A12.DB", "A?.DB", false},
        {"abc.TXT", "*.txt", true},
        {"abc", "*.txt", false},
        {"abc.txt.old", "*.txt", false},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"GOODSMST.DB", "goodsmst.db", true},
        {"GOODSMST.DB", "GOODSMST.D", false},
        {"商品.DB", "*.db", true},
        {"商品.DB", "商*.DB", true},
        {"ÄB", "äb", false}, // only ASCII letters fold
    };
    for (const WildcardCase& c : cases) {
        // The names are decoded from UTF-8 first, so that 商 is one character to the matcher and
        // not three bytes.
        EXPECT_EQ(
            FileLookup::matchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)),
            c.matches)
            << c.name << " against " << c.pattern;
    }
}

TEST(FileLookupList, EntriesOfEveryKindMatchingThePattern)
{
    QTemporaryDir dir;
    for (const char* name :
         {"GOODSMST.DB", "goodsmenu.db", "GOODS", ".GOODSHIDDEN", "OTHER.DB", "MYGOODS.DB"})
        TestFiles::write(dir.filePath(QString::fromLatin1(name)), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("GoodsDir.old")));

    QStringList found = FileLookup::listMatching(dir.path(), QStringLiteral("GOODS*.*"));
    // Sorting makes the comparison independent of the order in which the folder is read. QString
    // compares by character code, capitals before small letters, which is why GoodsDir.old comes
    // before goodsmenu.db.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, QStringList({QStringLiteral("GOODS"), QStringLiteral("GOODSMST.DB"),
                                  QStringLiteral("GoodsDir.old"), QStringLiteral("goodsmenu.db")}));

    QStringList all = FileLookup::listMatching(dir.path(), QStringLiteral("*.*"));
    // Six files and one folder: hidden names and folders count, while the "." and ".." entries do
    // not.
    EXPECT_EQ(all.size(), 7);
    EXPECT_FALSE(all.contains(QStringLiteral(".")));
    EXPECT_FALSE(all.contains(QStringLiteral("..")));
    EXPECT_TRUE(all.contains(QStringLiteral(".GOODSHIDDEN")));

    // A folder that does not exist gives an empty list, just like one without a match, so a caller
    // cannot tell the two apart by the result.
    EXPECT_TRUE(
        FileLookup::listMatching(dir.filePath(QStringLiteral("missing")), QStringLiteral("*.*"))
            .isEmpty());
}

TEST(FileLookupResolve, ExactNameFirstThenAnyCase)
{
    QTemporaryDir dir;
    TestFiles::write(dir.filePath(QStringLiteral("VORDA.INI")), "x");
    TestFiles::write(dir.filePath(QStringLiteral("TaxRate.ini")), "x");
    // QDir paths come without a slash at the end, so it is added once here and the names can
    // simply be appended.
    const QString folder = dir.path() + QLatin1Char('/');

    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("VORDA.INI")),
              folder + QStringLiteral("VORDA.INI"));
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("Vorda.ini")),
              folder + QStringLiteral("VORDA.INI"));
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("TAXRATE.INI")),
              folder + QStringLiteral("TaxRate.ini"));
    // No entry of that name: the path comes back unchanged.
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("Trelvanik.LOG")),
              folder + QStringLiteral("Trelvanik.LOG"));
    // Here the folder itself is missing. The path still comes back unchanged, though Vorda.ini
    // would match a file one level up.
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("nodir/Vorda.ini")),
              folder + QStringLiteral("nodir/Vorda.ini"));
}

TEST(FileLookupResolve, ExactNameWinsOverOtherCases)
{
    QTemporaryDir dir;
    TestFiles::write(dir.filePath(QStringLiteral("VORDA.INI")), "upper");
    TestFiles::write(dir.filePath(QStringLiteral("Vorda.ini")), "mixed");
    const QString folder = dir.path() + QLatin1Char('/');
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("Vorda.ini")),
              folder + QStringLiteral("Vorda.ini"));
    // Asked for in the other spelling, the other file is found, so the exact match does not depend
    // on which file was written first.
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("VORDA.INI")),
              folder + QStringLiteral("VORDA.INI"));
    // Neither spelled this way: the same one every time, whatever the folder order.
    EXPECT_EQ(FileLookup::resolveCaseBlind(folder + QStringLiteral("vorda.ini")),
              folder + QStringLiteral("VORDA.INI"));
}

} // namespace
