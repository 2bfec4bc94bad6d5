// The goods data backup over real folders: which files are copied, how, and when it fails.
#include "job/GoodsBackup.h"
#include "DemoInstallation.h"
#include "PosFixture.h"
#include "ReadOnlyPath.h"
#include "TestFiles.h"
#include "log/LogOutPut.h"
#include "platform/Causes.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

QList<Demo::Goods> threeGoods()
{
    return {{"100000000001", "a", 1100, 1080},
            {"100000000002", "b", 1030, 1050},
            {"100000000003", "c", 550, 540}};
}

QStringList codesOf(const QList<Demo::Goods>& goods)
{
    QStringList codes;
    for (const Demo::Goods& g : goods)
        codes.append(g.code);
    return codes;
}

// The system's reason, as the program reports it (in Japanese, the system's text after it).
QString osText(int error)
{
    return Causes::ofErrno(error);
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Another program's connection to the goods master, in a journal mode of its choice.
class OtherWriter
{
public:
    OtherWriter(const QString& path, const QString& journalMode)
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        exec(QStringLiteral("PRAGMA journal_mode = ") + journalMode);
        // What it commits stays in its write-ahead log, not yet in the database file.
        exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    }
    ~OtherWriter()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    void exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        EXPECT_TRUE(query.exec(sql))
            << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }

private:
    QString m_name;
};

QString integrityOf(const QString& path)
{
    const QString name = QUuid::createUuid().toString();
    QString answer;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        answer = db.open() && query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next()
                     ? query.value(0).toString()
                     : db.lastError().text() + query.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return answer;
}

// The messages of the backup's logging category, while a test runs.
class BackupMessages
{
public:
    BackupMessages()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&BackupMessages::handle);
    }
    ~BackupMessages() { qInstallMessageHandler(m_previous); }
    QString all() const { return s_messages.join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (QByteArray(context.category) == "trelvanik.backup")
            s_messages.append(message);
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous;
};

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
    QString masterPath() const { return dataDir + "/GOODSMST.DB"; }
    void addMaster() { Demo::writeGoodsMaster(masterPath(), threeGoods()); }
    bool run()
    {
        const Result<QString> folder = GoodsBackup::run(installDir, dataDir, *log);
        cause = folder ? QString() : folder.error().text();
        return bool(folder);
    }
    QString rootFolder() const { return installDir + "/PendrikBAK"; }
    QString backupFolder() const { return rootFolder() + "/20140401093015"; }

    QTemporaryDir dir;
    QString installDir;
    QString dataDir;
    QString logPath;
    std::unique_ptr<LogOutPut> log;
    QString cause; // what the last run() told its caller
    std::unique_ptr<ReadOnlyPath> readOnly;
    BackupMessages messages;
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

TEST_F(GoodsBackupTest, CopiesTheGoodsFilesExceptTheMenuFilesAndTheEngineFiles)
{
    const struct
    {
        const char* name;
        int size;
        bool copied;
    } cases[] = {
        {"GOODSMST.MB", 300000, true}, // larger than one read, so the copy loops
        {"GOODSMST.PX", 4096, true},
        {"GOODSMENU.DB", 1000, false},
        {"goodsmenu.px", 1000, false},
        {"GoodsMenu1.X", 10, false},
        {"GOODS.DB", 0, true},      // shorter than nine characters, and empty
        {"GOODSMEN.DB", 77, true},  // first nine characters are "GOODSMEN."
        {"goodsmst.val", 12, true}, // the pattern ignores case
        {"GOODSNOTE", 5, true},     // "*.*" also takes a name without a dot
        {"OTHER.DB", 50, false},
        {"XGOODS.DB", 50, false},
        // The engine's files beside the master, whatever their case, are no goods data.
        {"goodsmst.db-JOURNAL", 512, false},
        {"GoodsMst.Db-Wal", 512, false},
        {"GOODSMST.DB-SHM", 512, false},
        {"GOODSMST.DB-journal.old", 20, true}, // not the engine's
    };
    for (const auto& c : cases)
        addData(c.name, contentFor(c.name, c.size));
    addMaster();

    ASSERT_TRUE(run()) << messages.all().toStdString();

    QStringList expected{"GOODSMST.DB", "trelvanik.journal"};
    for (const auto& c : cases) {
        const QString copy = backupFolder() + "/" + c.name;
        EXPECT_EQ(QFileInfo::exists(copy), c.copied) << c.name;
        if (c.copied) {
            expected.append(c.name);
            EXPECT_EQ(TestFiles::read(copy), contentFor(c.name, c.size)) << c.name;
        }
    }
    // Nothing else lands in the backup folder (no temporary files left behind) but the run's
    // record, and nothing but the backup folder and the installation's identity in PendrikBAK.
    expected.sort();
    EXPECT_EQ(entriesOf(backupFolder()), expected);
    EXPECT_EQ(entriesOf(rootFolder()), (QStringList{"20140401093015", "trelvanik.id"}));
    // Their rights are those the folder gives the shop's group (tests SharedRights.*).
    EXPECT_EQ(cause, QString());
    EXPECT_EQ(codesOf(PosFixture::readGoods(backupFolder() + "/GOODSMST.DB")),
              codesOf(threeGoods()));
    // The data folder is read, never changed.
    EXPECT_EQ(TestFiles::read(dataDir + "/GOODSMST.MB"), contentFor("GOODSMST.MB", 300000));
    EXPECT_EQ(messages.all(), QString());
}

// While another program holds a write transaction on the master, the copy is a sound database
// with what was committed before it, in either of the engine's journal modes.
TEST_F(GoodsBackupTest, MasterCopyHoldsTheCommittedRowsWhileAnotherProgramWrites)
{
    for (const QString& mode : {QStringLiteral("DELETE"), QStringLiteral("WAL")}) {
        SCOPED_TRACE(mode.toStdString());
        dataDir = dir.filePath("data-" + mode);
        installDir = dir.filePath("install-" + mode);
        ASSERT_TRUE(QDir().mkpath(dataDir));
        addMaster();
        addData("GOODSMST.PX", "index");

        OtherWriter writer(masterPath(), mode);
        writer.exec("INSERT INTO GOODSMST VALUES ('100000000004', 'd', 1, 2, 1)"); // committed
        writer.exec("BEGIN IMMEDIATE");
        writer.exec("INSERT INTO GOODSMST VALUES ('100000000009', 'x', 1, 2, 1)");
        writer.exec("DELETE FROM GOODSMST WHERE \"商品コード\" = '100000000001'");
        const QStringList engineFiles = mode == "WAL"
                                            ? QStringList{"GOODSMST.DB-shm", "GOODSMST.DB-wal"}
                                            : QStringList{"GOODSMST.DB-journal"};
        for (const QString& file : engineFiles)
            ASSERT_TRUE(QFileInfo::exists(dataDir + "/" + file)) << file.toStdString();

        ASSERT_TRUE(run()) << messages.all().toStdString();
        writer.exec("COMMIT");

        const QString copy = backupFolder() + "/GOODSMST.DB";
        EXPECT_EQ(entriesOf(backupFolder()),
                  (QStringList{"GOODSMST.DB", "GOODSMST.PX", "trelvanik.journal"}));
        EXPECT_EQ(integrityOf(copy), "ok");
        EXPECT_EQ(codesOf(PosFixture::readGoods(copy)),
                  (QStringList{"100000000001", "100000000002", "100000000003", "100000000004"}));
    }
}

// An entry that is not a regular file fails the backup at once; a FIFO is never waited on.
TEST_F(GoodsBackupTest, EntryThatIsNoRegularFileFailsPromptlyAndIsNamed)
{
    const struct
    {
        const char* name;
        const char* kind;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"GOODSPIPE", "ファイルではなく FIFO です",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; }},
        {"GOODSMST.DB", "ファイルではなく FIFO です",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; }},
        {"GOODSOLD", "ファイルではなくフォルダです",
         [](const QString& p) { return QDir().mkpath(p); }},
        {"GOODS.SOCK", "ファイルではなくソケットです",
         [](const QString& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             const QByteArray bytes = QFile::encodeName(p);
             if (fd < 0 || bytes.size() >= qsizetype(sizeof address.sun_path))
                 return false;
             std::memcpy(address.sun_path, bytes.constData(), bytes.size());
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QString::number(++n));
        dataDir = base + "/d";
        installDir = base + "/i";
        ASSERT_TRUE(QDir().mkpath(dataDir));
        if (QString(c.name) != "GOODSMST.DB")
            addMaster();
        const QString entry = dataDir + "/" + c.name;
        ASSERT_TRUE(c.make(entry));

        auto backup = std::async(std::launch::async, [this] { return run(); });
        if (backup.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // A reader stuck on the FIFO: give it a writer and an end, then fail.
            const int fd = ::open(QFile::encodeName(entry).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the backup waited on " << c.name;
        }
        EXPECT_FALSE(backup.get());
        EXPECT_EQ(cause, entry + ": " + c.kind);
        EXPECT_TRUE(messages.all().contains(cause)) << messages.all().toStdString();
    }
}

TEST_F(GoodsBackupTest, LogsTheStartWithTheBackupFolder)
{
    addMaster();
    ASSERT_TRUE(run());

    const QByteArray bytes = TestFiles::read(logPath);
    ASSERT_EQ(bytes.size(), 244);
    const QByteArray message = kBackupStarted + "     " + QFile::encodeName(backupFolder());
    // After the date: a blank, no tag, a blank, then the message (the log keeps 94 bytes).
    EXPECT_EQ(bytes.mid(122 + 19, 103).trimmed(), message.left(94));
    EXPECT_EQ(bytes.mid(122 + 19, 2 + 21), "  " + kBackupStarted + "     ");
    EXPECT_EQ(bytes.mid(122, 19), "2014/04/01 09:30:15");
}

// Two backups in the same second (or a folder some other run made): the second never writes
// into the first one's folder.
TEST_F(GoodsBackupTest, BackupFolderThatExistsAlreadyIsNeverReused)
{
    addMaster();
    addData("GOODSMST.PX", "first");
    ASSERT_TRUE(run());
    const QByteArray firstMaster = TestFiles::read(backupFolder() + "/GOODSMST.DB");

    addData("GOODSMST.PX", "second");
    addData("GOODSNEW.DB", "new");
    EXPECT_FALSE(run());
    EXPECT_EQ(entriesOf(backupFolder()),
              (QStringList{"GOODSMST.DB", "GOODSMST.PX", "trelvanik.journal"}));
    EXPECT_EQ(TestFiles::read(backupFolder() + "/GOODSMST.PX"), "first");
    EXPECT_EQ(TestFiles::read(backupFolder() + "/GOODSMST.DB"), firstMaster);
    EXPECT_EQ(cause, backupFolder() + ": already exists; a backup folder is never reused");
    // Both runs logged their start, naming the same folder.
    EXPECT_EQ(TestFiles::read(logPath).left(5), QByteArray("2    "));

    // One second later the next backup has a folder of its own.
    Clock::setFixed(QDateTime(QDate(2014, 4, 1), QTime(9, 30, 16)));
    EXPECT_TRUE(run());
    EXPECT_EQ(TestFiles::read(installDir + "/PendrikBAK/20140401093016/GOODSMST.PX"), "second");
}

// No backup, no exchange: every way in which the goods data is not saved gives false, and the
// cause names its file.
TEST_F(GoodsBackupTest, FailsWhenTheGoodsDataIsNotSaved)
{
    const struct
    {
        const char* what;
        std::function<void(GoodsBackupTest&)> arrange;
        std::function<QString(GoodsBackupTest&)> named; // the file the message names
    } cases[] = {
        {"a missing data folder", [](GoodsBackupTest& t) { t.dataDir += "/missing"; },
         [](GoodsBackupTest& t) { return t.dataDir + ": no such folder"; }},
        {"an empty data folder", [](GoodsBackupTest&) {},
         [](GoodsBackupTest& t) { return t.dataDir + ": holds no goods file"; }},
        {"a data folder without GOODS files",
         [](GoodsBackupTest& t) { t.addData("OTHER.DB", "data"); },
         [](GoodsBackupTest& t) { return t.dataDir + ": holds no goods file"; }},
        {"only GOODSMENU files",
         [](GoodsBackupTest& t) {
             t.addData("GOODSMENU.DB", "menu");
             t.addData("goodsmenu.px", "menu");
         },
         [](GoodsBackupTest& t) { return t.dataDir + ": holds no goods file"; }},
        {"only the engine's files of the master",
         [](GoodsBackupTest& t) { t.addData("GOODSMST.DB-journal", "journal"); },
         [](GoodsBackupTest& t) { return t.dataDir + ": holds no goods file"; }},
        {"a master that is no database",
         [](GoodsBackupTest& t) { t.addData("GOODSMST.DB", QByteArray(4096, 'x')); },
         [](GoodsBackupTest& t) { return t.dataDir + "/GOODSMST.DB"; }},
        {"a goods entry whose file is gone (a dangling link)",
         [](GoodsBackupTest& t) {
             t.addMaster();
             ASSERT_TRUE(QFile::link(t.dataDir + "/gone", t.dataDir + "/GOODSMST.PX"));
         },
         [](GoodsBackupTest& t) { return t.dataDir + "/GOODSMST.PX: " + osText(ENOENT); }},
        {"an installation folder that cannot hold folders",
         [](GoodsBackupTest& t) {
             t.addMaster();
             t.installDir += ".file";
             TestFiles::write(t.installDir, "a file, not a folder");
         },
         [](GoodsBackupTest& t) { return t.installDir + ": " + osText(ENOTDIR); }},
        {"an installation folder that takes no new folder",
         [](GoodsBackupTest& t) {
             t.addMaster();
             ASSERT_TRUE(QDir().mkpath(t.installDir));
             t.readOnly = std::make_unique<ReadOnlyPath>(t.installDir);
         },
         // Root is refused by the immutable flag, others by the permission bits.
         [](GoodsBackupTest& t) {
             return t.rootFolder() + ": " + osText(t.readOnly->immutable() ? EPERM : EACCES);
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
        if (readOnly && !readOnly->holds()) {
            std::printf("skipped \"%s\": this machine lets the test write there\n", c.what);
            readOnly.reset();
            continue;
        }
        const BackupMessages caseMessages;
        EXPECT_FALSE(run());
        EXPECT_TRUE(cause.contains(c.named(*this))) << cause.toStdString();
        // The caller gets the cause; standard error keeps it too.
        EXPECT_EQ(caseMessages.all(), "backup failed: " + cause);
        // A failed backup leaves no folder behind.
        EXPECT_EQ(entriesOf(rootFolder()), QStringList());
        readOnly.reset();
    }
}

TEST_F(GoodsBackupTest, FailedBackupIsLoggedOnlyAsTheStart)
{
    installDir = dir.filePath("install.file");
    TestFiles::write(installDir, "a file");
    addMaster();
    EXPECT_FALSE(run());
    EXPECT_EQ(TestFiles::read(installDir), "a file");
    // The start line is written; nothing more.
    EXPECT_EQ(TestFiles::read(logPath).left(5), QByteArray("1    "));
}

// A link where the backup writes (PendrikBAK, the backup folder, the folder it is made in) is
// never followed: the backup fails naming it, and nothing is written where it points.
TEST_F(GoodsBackupTest, LinksWhereTheBackupWritesAreRefusedNeverFollowed)
{
    const struct
    {
        const char* what;
        const char* link;   // below the installation folder
        bool targetExists;  // a folder with a file of its own, or nothing at all
        const char* reason; // after the link's path and ": "
    } cases[] = {
        {"PendrikBAK linked to another folder", "PendrikBAK", true,
         "シンボリックリンクです（たどりません）"},
        {"PendrikBAK linked to no folder", "PendrikBAK", false,
         "シンボリックリンクです（たどりません）"},
        {"the backup folder linked to another folder", "PendrikBAK/20140401093015", true,
         "already exists; a backup folder is never reused"},
        {"the folder the backup is made in linked to another folder",
         "PendrikBAK/20140401093015.partial", true, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = dir.filePath("links" + QString::number(++n));
        installDir = base + "/install";
        dataDir = base + "/data";
        const QString target = base + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(dataDir));
        ASSERT_TRUE(QDir().mkpath(installDir + "/PendrikBAK"));
        addMaster();
        addData("GOODSMST.PX", "index");
        if (c.targetExists) {
            ASSERT_TRUE(QDir().mkpath(target));
            TestFiles::write(target + "/kept.txt", "kept");
        }
        const QString link = installDir + "/" + c.link;
        if (QString(c.link) == "PendrikBAK") {
            ASSERT_TRUE(QDir(link).removeRecursively());
        }
        ASSERT_TRUE(QFile::link(target, link));

        EXPECT_FALSE(run());
        if (c.reason) {
            EXPECT_EQ(cause, link + ": " + c.reason);
        } else {
            EXPECT_TRUE(cause.startsWith(link + ": ")) << cause.toStdString();
        }
        EXPECT_EQ(entriesOf(target), c.targetExists ? QStringList{"kept.txt"} : QStringList());
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link itself stays as it was";
    }
}

// A backup killed part-way leaves its "<stamp>.partial" folder and never a stamped one. The next
// backup removes such leftovers, but not one that a running backup holds, and nothing else.
TEST_F(GoodsBackupTest, LeftoversOfAKilledBackupAreRemovedByTheNextOne)
{
    addMaster();
    const QString root = rootFolder();
    const QString killed = root + "/20140401080000.partial";
    ASSERT_TRUE(QDir().mkpath(killed + "/inner"));
    TestFiles::write(killed + "/.snapshot-Ab12Cd", QByteArray(5000, 'x'));
    TestFiles::write(killed + "/GOODSMST.PX", "half");
    TestFiles::write(killed + "/inner/file", "deeper");
    // A link inside is removed as a link: what it points to stays.
    const QString outside = dir.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    TestFiles::write(outside + "/kept.txt", "kept");
    ASSERT_TRUE(QFile::link(outside, killed + "/linked"));
    // A leftover name that is a link is not followed either.
    ASSERT_TRUE(QFile::link(outside, root + "/20140401070000.partial"));

    const QString running = root + "/20140401090000.partial";
    ASSERT_TRUE(QDir().mkpath(running));
    TestFiles::write(running + "/GOODSMST.PX", "being copied");
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(QDir().mkpath(root + "/20140101000000"));
    TestFiles::write(root + "/20140101000000/GOODSMST.PX", "an older backup");
    ASSERT_TRUE(QDir().mkpath(root + "/notes.partial"));

    EXPECT_TRUE(run()) << cause.toStdString();
    ::close(held);
    EXPECT_EQ(messages.all(), QString());

    EXPECT_EQ(entriesOf(root),
              (QStringList{"20140101000000", "20140401070000.partial", "20140401090000.partial",
                           "20140401093015", "notes.partial", "trelvanik.id"}));
    EXPECT_EQ(entriesOf(outside), QStringList{"kept.txt"});
    EXPECT_EQ(TestFiles::read(running + "/GOODSMST.PX"), "being copied");
    EXPECT_EQ(TestFiles::read(root + "/20140101000000/GOODSMST.PX"), "an older backup");
    EXPECT_EQ(entriesOf(backupFolder()), (QStringList{"GOODSMST.DB", "trelvanik.journal"}));
}

// The backup in a process of its own.
class GoodsBackupProcess : public GoodsBackupTest
{
};

// A file-size limit met while copying (SIGXFSZ) ends nothing: in a process started as the
// programs start, the backup fails with the file and the system's reason, and leaves no folder.
TEST_F(GoodsBackupProcess, FileSizeLimitFailsTheBackupWithItsCause)
{
    addMaster();
    addData("GOODSBIG.DB", contentFor("GOODSBIG.DB", 1 << 20));
    QProcess child;
    child.start(QStringLiteral(BACKUP_CHILD), {installDir, dataDir, QString::number(256 * 1024)});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the backup did not end";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by signal " << child.exitCode();
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    const QString said = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    const QStringList made = entriesOf(rootFolder());
    ASSERT_EQ(made.size(), 0) << made.join(' ').toStdString();
    // The stamp is the child's own time: the cause names a folder of PendrikBAK and the file.
    const QRegularExpression expected(
        "^failed: " + QRegularExpression::escape(rootFolder()) +
        "/\\d{14}/GOODSBIG\\.DB: " + QRegularExpression::escape(osText(EFBIG)) + "$");
    EXPECT_TRUE(expected.match(said).hasMatch()) << said.toStdString();
    // The start line reached the log.
    EXPECT_EQ(TestFiles::read(installDir + "/Trelvanik.LOG").left(5), QByteArray("1    "));
}

} // namespace
