// Which backup the restore reads: the folders listed newest first, a folder named by its stamp
// or its path, the goods master file it holds, and a folder left exactly as it was.
#include "RestoreFixture.h"

#include "RegFixture.h"
#include "TestFiles.h"
#include "platform/AppError.h"
#include "restore/BackupFolders.h"
#include "settings/Installation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <functional>
#include <map>

namespace {

// Runs the restore command against a test installation and checks which backup folder it lists,
// accepts or refuses. Tests build folders below PendrikBAK, through writeBackup or by hand, call
// run() and compare the exit code, the output and the goods master. Without arguments run() lists
// the backups, with a stamp or path it restores, and with --dry-run it changes no price. SetUp
// writes the current prices, and a backup made with a pair the other way round, such as 1030 and
// 1050 against 1050 and 1030, makes a restore visible.
Demo::Goods goods(const char* code, qint32 price10, qint32 price9)
{
    return {QString::fromLatin1(code), QStringLiteral("商品"), price10, price9};
}

// Every file below `folder` with its bytes.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    // The map is keyed by path, so comparing two snapshots finds a file that was added, removed or
    // changed.
    std::map<QString, QByteArray> files;
    // Without the Hidden flag, files whose names begin with a dot would be missed, and the System
    // flag adds entries such as broken links. Folders themselves are not recorded, so an empty one
    // leaves no trace in the result.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = TestFiles::read(path);
    }
    return files;
}

class BackupFolderChoice : public RestoreFixture
{
public:
    void SetUp() override
    {
        // The current prices that backups are compared with. A test that needs other goods writes
        // the master again before it calls run().
        pos.writeGoods({goods("100000000001", 1050, 1030), goods("100000000002", 2160, 2200),
                        goods("100000000003", 900, 880)});
    }
};

TEST_F(BackupFolderChoice, ListsTheStampedFoldersNewestFirstWithWhatEachWouldRestore)
{
    // One target exchanged since the oldest (the other goods holding its prices swapped was no
    // target), one since the middle one, none since the newest.
    writeBackup({goods("100000000001", 1030, 1050), goods("100000000002", 2200, 2160),
                 goods("100000000003", 900, 880)},
                QStringLiteral("20191001090000"));
    // Only the first goods differs from the current master: 1030 and 1050 here, 1050 and 1030
    // there. The second is 2160 and 2200 in both, so this backup's row shows 1.
    writeBackup({goods("100000000001", 1030, 1050), goods("100000000002", 2160, 2200)},
                QStringLiteral("20191002090000"));
    // The same prices as the current master, so its row shows 0 but is still listed.
    writeBackup({goods("100000000001", 1050, 1030)}, QStringLiteral("20191003090000"));
    // A goods master the engine cannot read: listed, with why.
    QDir().mkpath(backupDir(QStringLiteral("20191004090000")));
    // 4096 letters carry no database header, so the file is there but cannot be opened as a goods
    // master.
    TestFiles::write(backupDir(QStringLiteral("20191004090000")) + QStringLiteral("/GOODSMST.DB"),
                     QByteArray(4096, 'x'));
    QDir().mkpath(backupDir(QStringLiteral("notes")));
    // This name carries the newest stamp, so if a plain file were taken for a backup it would come
    // first and make five rows.
    TestFiles::write(backupDir(QStringLiteral("20191005090000")), "a file, not a folder");
    const QByteArray master = TestFiles::read(pos.goodsPath());

    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QStringList rows;
    for (const QString& line : outcome.out.split('\n')) {
        // Backup rows are told from the other output by their two leading spaces and the year.
        // simplified() then reduces the column padding to single spaces, so the expected rows do
        // not depend on column widths.
        if (line.startsWith(QStringLiteral("  2019")))
            rows.append(line.simplified());
    }
    // Stops the test here if a row is missing, because the lines below index all four.
    ASSERT_EQ(rows.size(), 4) << outcome.out.toStdString();
    // One unreadable backup does not fail the listing: the exit code is still 0, and its row gives
    // the reason and the file where the others give a count.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("20191004090000 2019/10/04 09:00:00 読めません")))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("GOODSMST.DB")));
    EXPECT_EQ(rows[1], QStringLiteral("20191003090000 2019/10/03 09:00:00 0"));
    EXPECT_EQ(rows[2], QStringLiteral("20191002090000 2019/10/02 09:00:00 1"));
    EXPECT_EQ(rows[3], QStringLiteral("20191001090000 2019/10/01 09:00:00 1"));
    // Listing must leave the goods master byte for byte as it was and must not start a log.
    EXPECT_EQ(TestFiles::read(pos.goodsPath()), master);
    EXPECT_FALSE(QFile::exists(pos.logPath()));
}

TEST_F(BackupFolderChoice, NamesTheFolderByStampOrPathAndRefusesAnyOther)
{
    // With no stamp given, the backup goes into the folder that kStamp names, which the accepted
    // rows below refer to.
    writeBackup({goods("100000000001", 1030, 1050)});
    // An empty stamped folder with two uses: a real folder for the dot-dot path to pass through,
    // and the folder without a goods master.
    QDir().mkpath(backupDir(QStringLiteral("20191002090000")));
    // The same backup elsewhere: another installation's, and a copy outside PendrikBAK.
    const QString another = pos.installDir() + QStringLiteral("/other/PendrikBAK/") + kStamp;
    const QString copy = pos.installDir() + QStringLiteral("/copy/") + kStamp;
    for (const QString& folder : {another, copy}) {
        // QFile::copy does not create folders, so the target has to exist first.
        QDir().mkpath(folder);
        QFile::copy(backupDir() + QStringLiteral("/GOODSMST.DB"),
                    folder + QStringLiteral("/GOODSMST.DB"));
    }

    struct Row
    {
        const char* what;
        QString argument;
        int exitCode;
        QString errorNames; // a text the message must hold
    };
    // The dot-dot row goes into 20191002090000 and back out to kStamp, so it names the accepted
    // folder by another spelling. A comparison of the raw text of the paths would refuse it, and
    // the trailing slash as well.
    const Row rows[] = {
        {"a stamp", QString::fromLatin1(kStamp), 0, QString()},
        {"the folder's path", backupDir(), 0, QString()},
        {"the folder's path with a trailing slash", backupDir() + QLatin1Char('/'), 0, QString()},
        {"the folder's path through a dot-dot",
         backupDir(QStringLiteral("20191002090000")) + QStringLiteral("/../") + kStamp, 0,
         QString()},
        {"another installation's backup", another, 2, another},
        {"a copy outside PendrikBAK", copy, 2, copy},
        {"a stamp without a folder", QStringLiteral("20191231235959"), 2,
         QStringLiteral("20191231235959")},
        {"a path without a folder", pos.installDir() + QStringLiteral("/nowhere"), 2,
         QStringLiteral("nowhere")},
        {"a folder without a goods master", QStringLiteral("20191002090000"), 2,
         backupDir(QStringLiteral("20191002090000"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Puts the same current prices back before each row, so no row depends on the one before
        // it.
        pos.writeGoods({goods("100000000001", 1050, 1030)});
        const Outcome outcome = run({QStringLiteral("--dry-run"), row.argument});
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err.toStdString();
        // Exit code 2 is a refusal, and the error output must name what was refused. An accepted
        // folder is recognised by the goods code that the dry run prints.
        if (row.exitCode == 2) {
            EXPECT_TRUE(outcome.err.contains(row.errorNames)) << outcome.err.toStdString();
        } else {
            EXPECT_TRUE(outcome.out.contains(QStringLiteral("100000000001"))) << row.what;
        }
    }
}

TEST_F(BackupFolderChoice, FindsTheFoldersAndTheGoodsMasterWithoutRegardToCase)
{
    // The folder and the file are made in lower case by hand. On a file system that respects case,
    // looking for the exact names PendrikBAK and GOODSMST.DB would find neither.
    QDir().mkpath(pos.installDir() + QStringLiteral("/pendrikbak/") + kStamp);
    Demo::writeGoodsMaster(pos.installDir() + QStringLiteral("/pendrikbak/") + kStamp +
                               QStringLiteral("/goodsmst.db"),
                           {goods("100000000001", 1030, 1050)});
    // writeBackup is not used here, so the record of the run's targets has to be added separately.
    recordTargetsIn(pos.installDir() + QStringLiteral("/pendrikbak/") + kStamp);
    const Outcome outcome = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    // The master held 1050 and 1030 before, so this pair can only have come from the backup.
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
}

TEST_F(BackupFolderChoice, TakesTheServerSnapshotWhenTheAliasNamesAServerOrItIsAlone)
{
    const QString folder = backupDir();
    QDir().mkpath(folder);
    const QString copied = folder + QStringLiteral("/GOODSMST.DB");
    const QString server = folder + QStringLiteral("/VORDA_GOODSMST.sqlite");

    // With the server's snapshot alone in the folder, the flag makes no difference.
    Demo::writeGoodsMaster(server, {goods("100000000001", 1030, 1050)});
    EXPECT_EQ(BackupFolders::goodsMasterFile(folder, false), server);
    EXPECT_EQ(BackupFolders::goodsMasterFile(folder, true), server);

    // Now both files are there and the flag decides: false takes the copied file, true takes the
    // server's snapshot.
    Demo::writeGoodsMaster(copied, {goods("100000000001", 1030, 1050)});
    EXPECT_EQ(BackupFolders::goodsMasterFile(folder, false), copied);
    EXPECT_EQ(BackupFolders::goodsMasterFile(folder, true), server);

    // With the snapshot gone, even an alias that names a server falls back to the copied file.
    // Once that is removed too there is nothing to choose, and the call raises an error instead of
    // returning an empty path.
    QFile::remove(server);
    EXPECT_EQ(BackupFolders::goodsMasterFile(folder, true), copied);
    QFile::remove(copied);
    EXPECT_THROW(BackupFolders::goodsMasterFile(folder, false), AppError);

    // The machine's registry says which engine the alias is.
    const QString reg = QString::fromLocal8Bit(qgetenv("TRELVANIK_HKLM"));
    EXPECT_FALSE(Installation::read().goodsAliasIsServer());
    // This replaces the whole registry file, so INSTALLDIR has to be written again next to the
    // alias. quoted() is needed because the path goes inside a string value.
    RegFixture::writeVersion5(
        reg, {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
              QStringLiteral("\"INSTALLDIR\"=") + RegFixture::quoted(pos.installDir()),
              QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvanik\\Aliases\\VORDA]"),
              QStringLiteral("\"DRIVER\"=\"PostgreSQL\""),
              QStringLiteral("\"CONNECT\"=\"service=pos\"")});
    EXPECT_TRUE(Installation::read().goodsAliasIsServer());
}

TEST_F(BackupFolderChoice, TheBackupFolderIsOnlyReadAlsoInWriteAheadLogMode)
{
    // The second round repeats the checks on a goods master in write-ahead log mode, where an
    // ordinary open can create extra files beside the database.
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
        writeBackup({goods("100000000001", 1030, 1050), goods("100000000002", 2160, 2200)});
        if (wal) {
            // A unique connection name keeps this connection apart from any others in the process.
            // The inner block ends the life of db and of the query before removeDatabase, which
            // must not be called while they still use the connection.
            const QString name = QUuid::createUuid().toString();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(backupDir() + QStringLiteral("/GOODSMST.DB"));
                ASSERT_TRUE(db.open());
                QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            }
            QSqlDatabase::removeDatabase(name);
            ASSERT_EQ(TestFiles::read(backupDir() + QStringLiteral("/GOODSMST.DB")).at(18), 2);
        }
        // The first round ends with a restore, so the current prices must be put back or the
        // second round would have nothing left to exchange.
        pos.writeGoods({goods("100000000001", 1050, 1030), goods("100000000002", 2160, 2200)});
        // Taken after the journal mode is changed and before the first run, so any later
        // difference comes from the runs below.
        const auto before = snapshot(backupDir());
        ASSERT_EQ(before.size(), 2u); // the goods master and the run's record

        // Listing, dry run and restore each read the backup, so all three run before the folder is
        // compared. The price check shows that the restore did its work and did not pass by doing
        // nothing.
        EXPECT_EQ(run({}).exitCode, 0);
        EXPECT_EQ(run({QStringLiteral("--dry-run"), QString::fromLatin1(kStamp)}).exitCode, 0);
        EXPECT_EQ(run({QString::fromLatin1(kStamp)}).exitCode, 0);
        EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1030, 1050));
        EXPECT_EQ(snapshot(backupDir()), before);
    }
}

// Only a complete backup is listed: a folder that took its stamp after every copy was made
// (a folder an earlier version left half-made holds a temporary copy of the engines or no goods
// master), and none reached through a link.
TEST_F(BackupFolderChoice, FoldersWithoutACompleteBackupAreNotListed)
{
    const QList<Demo::Goods> exchanged{goods("100000000001", 1030, 1050)};
    const QString elsewhere = pos.installDir() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    // The target of both links is a readable goods master with prices to restore, so being reached
    // through a link is the one reason to leave those folders out.
    Demo::writeGoodsMaster(elsewhere + QStringLiteral("/GOODSMST.DB"), exchanged);
    // Each make function builds one unfinished or linked folder. In the case of the server's table
    // a complete GOODSMST.DB lies beside the .partial file, so finding a goods master is not
    // enough: the leftover must rule the folder out. In the case still being made, the folder's
    // own name carries the ending.
    const struct
    {
        const char* what;
        const char* name; // below PendrikBAK
        std::function<void(const QString& folder)> make;
    } cases[] = {
        {"killed while the engine copied the goods master", "20191001010000",
         [](const QString& folder) {
             QDir().mkpath(folder);
             TestFiles::write(folder + QStringLiteral("/GOODSMST.PX"), "index");
             TestFiles::write(folder + QStringLiteral("/.snapshot-Ab12Cd"), "half a database");
         }},
        {"killed before the goods master was copied", "20191001020000",
         [](const QString& folder) {
             QDir().mkpath(folder);
             TestFiles::write(folder + QStringLiteral("/GOODSMST.PX"), "index");
         }},
        {"killed while the server's table was copied", "20191001030000",
         [&](const QString& folder) {
             QDir().mkpath(folder);
             Demo::writeGoodsMaster(folder + QStringLiteral("/GOODSMST.DB"), exchanged);
             TestFiles::write(folder + QStringLiteral("/VORDA_GOODSMST.sqlite.partial"), "half");
         }},
        {"a backup still being made", "20191001040000.partial",
         [&](const QString& folder) {
             QDir().mkpath(folder);
             Demo::writeGoodsMaster(folder + QStringLiteral("/GOODSMST.DB"), exchanged);
         }},
        {"a stamped link to a folder elsewhere", "20191001050000",
         [&](const QString& folder) { QFile::link(elsewhere, folder); }},
        {"a goods master that is a link", "20191001060000",
         [&](const QString& folder) {
             QDir().mkpath(folder);
             QFile::link(elsewhere + QStringLiteral("/GOODSMST.DB"),
                         folder + QStringLiteral("/GOODSMST.DB"));
         }},
    };
    for (const auto& c : cases)
        c.make(backupDir(QString::fromLatin1(c.name)));
    // One complete backup, so the test cannot pass merely because the listing is empty.
    writeBackup(exchanged, QStringLiteral("20191001000000"));

    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QStringList listed;
    for (const QString& line : outcome.out.split('\n')) {
        // The first word of a row is the folder's name. A folder ending in .partial also begins
        // with 2019, so it would be collected here and fail the comparison.
        if (line.startsWith(QStringLiteral("  2019")))
            listed.append(line.simplified().section(' ', 0, 0));
    }
    EXPECT_EQ(listed, QStringList{QStringLiteral("20191001000000")}) << outcome.out.toStdString();
}

// The restore reads no backup through a link: PendrikBAK linked elsewhere, or a stamp that names
// a link, is refused with the link named.
TEST_F(BackupFolderChoice, LinkedBackupFoldersAreRefused)
{
    const QList<Demo::Goods> exchanged{goods("100000000001", 1030, 1050)};
    const QString elsewhere = pos.installDir() + QStringLiteral("/elsewhere");
    // Also creates PendrikBAK, which has to exist before a link can be placed inside it.
    writeBackup(exchanged, QStringLiteral("20191001000000"));
    const QString real = pos.installDir() + QStringLiteral("/PendrikBAK");

    QDir().mkpath(elsewhere);
    // The link's target exists, so the refusal is about the link and not about a missing folder.
    ASSERT_TRUE(QFile::link(elsewhere, backupDir(QString::fromLatin1(kStamp))));
    Outcome outcome = run({QString::fromLatin1(kStamp)});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.err.contains(backupDir(QString::fromLatin1(kStamp)) +
                                     QStringLiteral(": シンボリックリンクです（たどりません）")))
        << outcome.err.toStdString();

    // The real folder has to move away first, because the link takes over its name. The stamped
    // folder inside stays a real one, and now only PendrikBAK itself is a link.
    ASSERT_TRUE(QDir().rename(real, elsewhere + QStringLiteral("/PendrikBAK")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/PendrikBAK"), real));
    // Both the listing and a named stamp must be refused, and the message names PendrikBAK, the
    // link, and not the stamped folder below it.
    for (const QStringList& arguments :
         {QStringList(), QStringList{QStringLiteral("20191001000000")}}) {
        outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(
            outcome.err.contains(real + QStringLiteral(": シンボリックリンクです（たどりません）")))
            << outcome.err.toStdString();
    }
    // These are still the prices from SetUp, so none of the refused runs restored anything.
    EXPECT_EQ(prices().at(QStringLiteral("100000000001")), std::pair(1050, 1030));
}

} // namespace
