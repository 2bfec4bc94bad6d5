// The goods data backup over real folders: which files are copied, how, and when it fails.
#include "job/GoodsBackup.h"
#include "log/LogOutPut.h"
#include "platform/Clock.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QByteArray kBackupStarted("\x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76\x8A\x4A"
                                "\x8E\x6E"); // バックアップ開始

// Distinct contents per file, with every byte value, so a wrong or partial copy shows.
QByteArray contentFor(const QString& name, int size)
{
    QByteArray bytes = name.toLatin1() + '\0';
    for (int i = 0; bytes.size() < size; ++i)
        bytes.append(char((i * 131 + name.size()) & 0xFF));
    return bytes.left(qMax(size, 0));
}

class GoodsBackupTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        installDir = dir.filePath("install");
        dataDir = dir.filePath("data");
        ASSERT_TRUE(QDir().mkpath(installDir));
        ASSERT_TRUE(QDir().mkpath(dataDir));
        logPath = dir.filePath("Trelvanik.LOG");
        log = std::make_unique<LogOutPut>(logPath);
        Clock::setFixed(QDateTime(QDate(2014, 4, 1), QTime(9, 30, 15)));
    }
    void TearDown() override { Clock::setFixed(std::nullopt); }

    void addData(const QString& name, const QByteArray& bytes)
    {
        TestFiles::write(dataDir + "/" + name, bytes);
    }
    bool run() { return GoodsBackup::run(installDir, dataDir, *log); }
    QString backupFolder() const { return installDir + "/PendrikBAK/20140401093015"; }

    QTemporaryDir dir;
    QString installDir;
    QString dataDir;
    QString logPath;
    std::unique_ptr<LogOutPut> log;
};

TEST_F(GoodsBackupTest, FolderIsTheInstallationFolderAndAFourteenDigitStamp)
{
    EXPECT_EQ(GoodsBackup::folderFor("/pos", QDateTime(QDate(2014, 4, 1), QTime(9, 30, 15))),
              "/pos/PendrikBAK/20140401093015");
    EXPECT_EQ(GoodsBackup::folderFor("/pos", QDateTime(QDate(2019, 1, 2), QTime(23, 4, 5))),
              "/pos/PendrikBAK/20190102230405");
    EXPECT_EQ(GoodsBackup::folderFor("", QDateTime(QDate(2014, 10, 31), QTime(0, 0, 0))),
              "/PendrikBAK/20141031000000");
}

TEST_F(GoodsBackupTest, CopiesTheGoodsFilesExceptTheMenuFiles)
{
    const struct
    {
        const char* name;
        int size;
        bool copied;
    } cases[] =
        {
            {"GOODSMST.DB", 300000, true}, // larger than one read, so the copy loops
            {"GOODSMST.PX", 4096, true},   {"GOODSMENU.DB", 1000, false},
            {"goodsmenu.px", 1000, false}, {"GoodsMenu1.X", 10, false},
            {"GOODS.DB", 0, true},      // shorter than nine characters, and empty
            {"GOODSMEN.DB", 77, true},  // first nine characters are "GOODSMEN."
            {"goodsmst.val", 12, true}, // the pattern ignores case
            {"GOODSNOTE", 5, true},     // "*.*" also takes a name without a dot
            {"OTHER.DB", 50, false},       {"XGOODS.DB", 50, false},
        };
    for (const auto& c : cases)
        addData(c.name, contentFor(c.name, c.size));

    ASSERT_TRUE(run());

    QStringList expected;
    for (const auto& c : cases) {
        const QString copy = backupFolder() + "/" + c.name;
        EXPECT_EQ(QFileInfo::exists(copy), c.copied) << c.name;
        if (c.copied) {
            expected.append(c.name);
            EXPECT_EQ(TestFiles::read(copy), contentFor(c.name, c.size)) << c.name;
        }
    }
    // Nothing else lands in the backup folder (no temporary files left behind).
    QStringList actual =
        QDir(backupFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    expected.sort();
    actual.sort();
    EXPECT_EQ(actual, expected);
    // The data folder is read, never changed.
    EXPECT_EQ(TestFiles::read(dataDir + "/GOODSMST.DB"), contentFor("GOODSMST.DB", 300000));
}

TEST_F(GoodsBackupTest, LogsTheStartWithTheBackupFolder)
{
    addData("GOODSMST.DB", "x");
    ASSERT_TRUE(run());

    const QByteArray bytes = TestFiles::read(logPath);
    ASSERT_EQ(bytes.size(), 244);
    const QByteArray message = kBackupStarted + "     " + QFile::encodeName(backupFolder());
    // After the date: a blank, no tag, a blank, then the message (the log keeps 94 bytes).
    EXPECT_EQ(bytes.mid(122 + 19, 103).trimmed(), message.left(94));
    EXPECT_EQ(bytes.mid(122 + 19, 2 + 21), "  " + kBackupStarted + "     ");
    EXPECT_EQ(bytes.mid(122, 19), "2014/04/01 09:30:15");
}

TEST_F(GoodsBackupTest, SecondBackupInTheSameSecondOverwritesAReadOnlyCopy)
{
    addData("GOODSMST.DB", "first");
    ASSERT_TRUE(run());
    const QString copy = backupFolder() + "/GOODSMST.DB";
    ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));

    addData("GOODSMST.DB", "second, longer than the first");
    ASSERT_TRUE(run());
    EXPECT_EQ(TestFiles::read(copy), "second, longer than the first");
}

// No backup, no exchange: every way in which the goods data is not saved gives false.
TEST_F(GoodsBackupTest, FailsWhenTheGoodsDataIsNotSaved)
{
    const struct
    {
        const char* what;
        std::function<void(GoodsBackupTest&)> arrange;
    } cases[] = {
        {"a GOODS sub-folder",
         [](GoodsBackupTest& t) {
             t.addData("GOODSMST.DB", "data");
             ASSERT_TRUE(QDir().mkpath(t.dataDir + "/GOODSOLD"));
         }},
        {"a missing data folder", [](GoodsBackupTest& t) { t.dataDir += "/missing"; }},
        {"an empty data folder", [](GoodsBackupTest&) {}},
        {"a data folder without GOODS files",
         [](GoodsBackupTest& t) { t.addData("OTHER.DB", "data"); }},
        {"an installation folder that cannot hold folders",
         [](GoodsBackupTest& t) {
             t.addData("GOODSMST.DB", "data");
             t.installDir += ".file";
             TestFiles::write(t.installDir, "a file, not a folder");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in folders of its own, so cases do not meet.
        const QString base = dir.filePath(QString::number(++n));
        dataDir = base + "/data";
        installDir = base + "/install";
        ASSERT_TRUE(QDir().mkpath(dataDir));
        c.arrange(*this);
        EXPECT_FALSE(run());
    }
}

TEST_F(GoodsBackupTest, FailedCopyIsLoggedOnlyAsTheStart)
{
    installDir = dir.filePath("install.file");
    TestFiles::write(installDir, "a file");
    addData("GOODSMST.DB", "data");
    EXPECT_FALSE(run());
    EXPECT_EQ(TestFiles::read(installDir), "a file");
    // The start line is written before the first copy; nothing more.
    EXPECT_EQ(TestFiles::read(logPath).left(5), QByteArray("1    "));
}

} // namespace
