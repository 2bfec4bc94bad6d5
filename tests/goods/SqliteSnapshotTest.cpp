// The engine's copy of a goods master: consistent while another connection writes, checked,
// and a failure that names its file and its cause.
#include "goods/SqliteSnapshot.h"

#include "GoodsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

// What a failed step says, for an assertion that expected it to succeed.
std::string textOf(const Result<void>& result)
{
    return result ? std::string() : result.error().text().toStdString();
}

// Names in the folder, hidden ones included.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

class SqliteSnapshotTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("data/GOODSMST.DB");
        backup = dir.filePath("backup");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
        ASSERT_TRUE(QDir().mkpath(backup));
    }

    // A goods master with three committed goods, in the given journal mode.
    std::unique_ptr<GoodsFile> makeMaster(const QString& journalMode)
    {
        auto file = std::make_unique<GoodsFile>(source);
        file->exec(QStringLiteral("PRAGMA journal_mode = ") + journalMode);
        // Committed rows stay in the write-ahead log, not yet in the database file.
        file->exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        file->exec(GoodsFile::kStandardTable);
        for (int i = 1; i <= 3; ++i)
            file->add(QStringLiteral("10000000000%1").arg(i), "goods", 1000 + i, 900 + i);
        return file;
    }

    QTemporaryDir dir;
    QString source;
    QString backup;
};

QStringList codesIn(const QString& path)
{
    GoodsFile copy(path);
    QStringList codes = copy.codesInStorageOrder();
    codes.sort();
    return codes;
}

QString integrityOf(const QString& path)
{
    GoodsFile copy(path);
    return copy.rows(QStringLiteral("PRAGMA integrity_check")).value(0).value(0).toString();
}

// While another connection holds an open write transaction, the copy holds what was committed
// and nothing of the transaction, in either of the engine's journal modes; the plain copy of
// the file would miss the committed rows that a write-ahead log still holds.
TEST_F(SqliteSnapshotTest, CopyHoldsTheCommittedRowsWhileAnotherConnectionWrites)
{
    for (const QString& mode : {QStringLiteral("DELETE"), QStringLiteral("WAL")}) {
        SCOPED_TRACE(mode.toStdString());
        QFile::remove(source);
        const QString destination = backup + "/" + mode + "/GOODSMST.DB";
        ASSERT_TRUE(QDir().mkpath(backup + "/" + mode));

        const auto writer = makeMaster(mode);
        writer->exec(QStringLiteral("BEGIN IMMEDIATE"));
        writer->add(QStringLiteral("100000000009"), "uncommitted", 1, 2);
        writer->exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"金額１０\" = 0"));
        // The engine's companion file of the open transaction is there beside the master.
        EXPECT_TRUE(QFileInfo::exists(source + (mode == "WAL" ? "-wal" : "-journal")));

        const Result<void> copied = SqliteSnapshot::copy(source, destination);
        ASSERT_TRUE(copied) << textOf(copied);
        writer->exec(QStringLiteral("COMMIT"));

        EXPECT_EQ(entries(backup + "/" + mode), QStringList{"GOODSMST.DB"});
        // The copy opens in rollback mode, whatever the master's: reading it makes no "-wal"
        // or "-shm" files in the backup folder (the header's format versions are 1, not 2).
        EXPECT_EQ(TestFiles::read(destination).mid(18, 2), QByteArray("\x01\x01", 2));
        EXPECT_EQ(integrityOf(destination), "ok");
        EXPECT_EQ(codesIn(destination),
                  (QStringList{"100000000001", "100000000002", "100000000003"}));
        GoodsFile copy(destination);
        EXPECT_EQ(copy.prices("100000000002"), (QVariantList{1002, 902}));
    }
}

// The copy is shared with the group as its folder is (the temporary file it is made under is
// the owner's alone), whatever the process's umask, and never readable by anyone the master
// was hidden from.
TEST_F(SqliteSnapshotTest, CopyTakesTheRightsOfItsFolderWithinTheMasters)
{
    makeMaster(QStringLiteral("DELETE"));
    const mode_t umaskBefore = ::umask(077);
    struct Case
    {
        mode_t folder;
        mode_t master;
        mode_t copy;
    };
    for (const Case c : {Case{0775, 0644, 0664}, Case{0775, 0640, 0660}, Case{0775, 0600, 0600},
                         Case{0775, 0664, 0664}, Case{0755, 0664, 0644}, Case{0700, 0644, 0600}}) {
        SCOPED_TRACE(QString::asprintf("folder %o, master %o", c.folder, c.master).toStdString());
        ASSERT_EQ(::chmod(QFile::encodeName(backup).constData(), c.folder), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.master), 0);
        const QString destination =
            backup + QStringLiteral("/%1-%2.DB").arg(c.folder, 0, 8).arg(c.master, 0, 8);
        const Result<void> copied = SqliteSnapshot::copy(source, destination);
        ASSERT_TRUE(copied) << textOf(copied);
        struct stat status;
        ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, c.copy);
    }
    ::umask(umaskBefore);
}

// The destination is a bound value: quotes and the like in its path are just characters.
TEST_F(SqliteSnapshotTest, DestinationPathIsTakenAsItIs)
{
    makeMaster(QStringLiteral("DELETE"));
    const QString folder = backup + "/it's \"odd\"; 100% ?#";
    ASSERT_TRUE(QDir().mkpath(folder));
    const Result<void> copied = SqliteSnapshot::copy(source, folder + "/GOODSMST.DB");
    ASSERT_TRUE(copied) << textOf(copied);
    EXPECT_EQ(entries(folder), QStringList{"GOODSMST.DB"});
    EXPECT_EQ(codesIn(folder + "/GOODSMST.DB").size(), 3);
}

// Every way the copy cannot be made: false, the cause named with its file, nothing left behind.
TEST_F(SqliteSnapshotTest, FailedCopyNamesTheFileAndLeavesNothing)
{
    const struct
    {
        const char* what;
        std::function<void(SqliteSnapshotTest&)> arrange;
        const char* cause; // part of the message
        Error::Kind kind;  // the engine's refusal, or the file system's
    } cases[] = {
        {"not a database",
         [](SqliteSnapshotTest& t) { TestFiles::write(t.source, QByteArray(4096, 'x')); },
         "not a database", Error::Kind::Engine},
        {"a missing master", [](SqliteSnapshotTest&) {}, "GOODSMST.DB", Error::Kind::FileSystem},
        {"a FIFO for a master",
         [](SqliteSnapshotTest& t) { ASSERT_EQ(::mkfifo(QFile::encodeName(t.source), 0600), 0); },
         "ファイルではなく FIFO です", Error::Kind::FileSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(source);
        c.arrange(*this);
        const Result<void> copied = SqliteSnapshot::copy(source, backup + "/GOODSMST.DB");
        ASSERT_FALSE(copied);
        const QString error = copied.error().text();
        EXPECT_EQ(copied.error().kind, c.kind);
        EXPECT_TRUE(error.contains(source)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.cause)) << error.toStdString();
        EXPECT_EQ(entries(backup), QStringList());
    }
}

// A writer that keeps its exclusive lock past the busy timeout: the copy gives up, and says so.
TEST_F(SqliteSnapshotTest, WriterHoldingTheLockPastTheTimeoutFailsTheCopy)
{
    const auto writer = makeMaster(QStringLiteral("DELETE"));
    writer->exec(QStringLiteral("BEGIN EXCLUSIVE"));
    const Result<void> copied = SqliteSnapshot::copy(source, backup + "/GOODSMST.DB", 50);
    ASSERT_FALSE(copied);
    const QString error = copied.error().text();
    EXPECT_TRUE(error.contains(source)) << error.toStdString();
    EXPECT_TRUE(error.contains("locked")) << error.toStdString();
    EXPECT_EQ(entries(backup), QStringList());
    writer->exec(QStringLiteral("ROLLBACK"));
}

TEST_F(SqliteSnapshotTest, QuickCheckAnswersForTheFileItIsGiven)
{
    const QString good = backup + "/GOODSMST.DB";
    makeMaster(QStringLiteral("DELETE"));
    const Result<void> copied = SqliteSnapshot::copy(source, good);
    ASSERT_TRUE(copied) << textOf(copied);
    const Result<void> sound = SqliteSnapshot::quickCheck(good);
    EXPECT_TRUE(sound) << textOf(sound);

    // The table's pages overwritten with rubbish behind the first one.
    QByteArray bytes = TestFiles::read(good);
    ASSERT_GT(bytes.size(), 4096);
    bytes.replace(4096, bytes.size() - 4096, QByteArray(bytes.size() - 4096, '\x5A'));
    const QString damaged = backup + "/damaged.DB";
    TestFiles::write(damaged, bytes);
    const Result<void> broken = SqliteSnapshot::quickCheck(damaged);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().contains(damaged)) << textOf(broken);

    const QString missing = backup + "/missing.DB";
    const Result<void> absent = SqliteSnapshot::quickCheck(missing);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().text().contains(missing)) << textOf(absent);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
