// A shop's installation shared by a group as docs/installation.md sets it up (the group on
// everything, `chmod -R g+rwX`, set-group-ID folders): one start as root, then two users of the
// group, each under a umask that would give nobody else anything, run the real programs one
// after the other, and every one of them can read and write what the others made.
#include "Guards.h"
#include "LogLines.h"
#include "PosFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One command as root; its output on failure.
bool runAsRoot(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool done = process.waitForFinished(60000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return done;
}

// A group of the shop and two of its users, made for the test and removed after it. The users'
// own group is none of the shop's ("users"), as `usermod -aG` leaves it.
class ShopAccounts
{
public:
    ShopAccounts()
    {
        const QString tag = QString::number(::getpid() % 100000);
        group = QStringLiteral("trvkpos") + tag;
        users = {QStringLiteral("trvkshop") + tag, QStringLiteral("trvkclerk") + tag};
        QString output;
        if (!runAsRoot(QStringLiteral("groupadd"), {group}, &output)) {
            failure = QStringLiteral("groupadd: ") + output;
            return;
        }
        m_groupMade = true;
        for (const QString& user : users) {
            if (!runAsRoot(QStringLiteral("useradd"),
                           {"-M", "-N", "-s", "/usr/sbin/nologin", "-G", group, user}, &output)) {
                failure = QStringLiteral("useradd: ") + output;
                return;
            }
            m_usersMade.append(user);
        }
    }
    ~ShopAccounts()
    {
        for (const QString& user : m_usersMade)
            runAsRoot(QStringLiteral("userdel"), {user});
        if (m_groupMade)
            runAsRoot(QStringLiteral("groupdel"), {group});
    }

    gid_t groupId() const
    {
        const struct group* found = ::getgrnam(group.toLocal8Bit().constData());
        return found ? found->gr_gid : gid_t(-1);
    }

    QString group;
    QStringList users;
    QString failure;

private:
    bool m_groupMade = false;
    QStringList m_usersMade;
};

struct RunOutcome
{
    int exitCode = -1;
    QString output;
};

// `program` run by `user` (root when empty) with the shop's environment, a home of its own and
// the umask this process has.
RunOutcome runAs(const QString& user, const QString& home, const QString& program,
                 const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (user.isEmpty()) {
        process.start(program, arguments);
    } else {
        const struct passwd* account = ::getpwnam(user.toLocal8Bit().constData());
        if (!account)
            return {-1, QStringLiteral("no user ") + user};
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(account->pw_uid),
                                  QStringLiteral("--regid=%1").arg(account->pw_gid),
                                  QStringLiteral("--init-groups"), QStringLiteral("--"), program} +
                          arguments);
    }
    RunOutcome run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.output =
            QStringLiteral("did not end normally: ") + QString::fromUtf8(process.readAll());
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// The backups are named by the second they start in: the next run starts in a later one.
void waitForTheNextSecond()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == now)
        QThread::msleep(20);
}

QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = folder + QLatin1Char('/') + name;
        found.append(path);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            found.append(entriesBelow(path));
    }
    return found;
}

// The lines of one goods each ("商品コード：… 入れ替え"), not the summary's.
int goodsLinesEndingWith(const QStringList& messages, const QString& end)
{
    int count = 0;
    for (const QString& message : messages)
        count +=
            message.startsWith(QStringLiteral("商品コード：")) && message.endsWith(end) ? 1 : 0;
    return count;
}

} // namespace

TEST(SharedInstallation, RootAndTwoUsersOfTheGroupEachUseWhatTheOthersMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "makes a group and two users and runs the programs as each of them: "
                        "only root can";
    for (const char* tool : {"groupadd", "useradd", "userdel", "groupdel", "setpriv"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    const ShopAccounts accounts;
    ASSERT_TRUE(accounts.failure.isEmpty()) << accounts.failure.toStdString();

    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    // Targets hold the new rate's price below the old one's.
    pos.writeGoods({{"100000000001", "a", 1080, 1100},
                    {"100000000002", "b", 1030, 1050},
                    {"100000000003", "c", 550, 540}});
    const QString shop = QFileInfo(pos.installDir()).absolutePath();
    // The programs, and homes for their users, where every user may reach them.
    const QString bin = shop + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString job = bin + QStringLiteral("/trelvanik-job");
    const QString restore = bin + QStringLiteral("/trelvanik-restore");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TRELVANIK_JOB_CHILD), job));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TRELVANIK_RESTORE_BIN), restore));
    QStringList homes;
    for (const QString& user : accounts.users) {
        const QString home = shop + QStringLiteral("/home-") + user;
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(runAsRoot(QStringLiteral("chown"), {user, home}));
        homes.append(home);
    }
    ASSERT_TRUE(runAsRoot(QStringLiteral("chmod"), {"-R", "a+rX", shop}));

    // The documented setup.
    const QString install = pos.installDir();
    QString output;
    ASSERT_TRUE(runAsRoot(QStringLiteral("chgrp"), {"-R", accounts.group, install}, &output))
        << output.toStdString();
    ASSERT_TRUE(runAsRoot(QStringLiteral("chmod"), {"-R", "g+rwX", install}, &output))
        << output.toStdString();
    ASSERT_TRUE(runAsRoot(QStringLiteral("find"),
                          {install, "-type", "d", "-exec", "chmod", "g+s", "{}", "+"}, &output))
        << output.toStdString();

    // Every run under a umask that gives nobody but its user anything.
    const UmaskGuard umask(077);

    // One start as root: the log, "PendrikBAK", the identity, the backup and its record.
    const RunOutcome asRoot = runAs(QString(), shop, job, {});
    ASSERT_EQ(asRoot.exitCode, 0) << asRoot.output.toStdString();
    const QStringList stamps =
        QDir(install + QStringLiteral("/PendrikBAK")).entryList({QStringLiteral("2*")}, QDir::Dirs);
    ASSERT_EQ(stamps.size(), 1) << stamps.join(u' ').toStdString();
    waitForTheNextSecond();

    // The second user of the group undoes root's run: it reads the identity and the record,
    // writes the log and the goods master, and makes its own backup folder.
    const RunOutcome undone =
        runAs(accounts.users[1], homes[1], restore, {QStringLiteral("--yes"), stamps.first()});
    ASSERT_EQ(undone.exitCode, 0) << undone.output.toStdString();
    waitForTheNextSecond();

    // The first user exchanges again over what the other two made.
    const RunOutcome again = runAs(accounts.users[0], homes[0], job, {});
    ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();

    // Every run logged all it did: two exchanges of the two targets, and the restore of one.
    const QStringList messages = LogLines::messages(pos.logPath());
    EXPECT_EQ(goodsLinesEndingWith(messages, QStringLiteral("入れ替え")), 4)
        << messages.join(u'\n').toStdString();
    EXPECT_EQ(goodsLinesEndingWith(messages, QStringLiteral("戻し")), 2)
        << messages.join(u'\n').toStdString();
    const QList<Demo::Goods> goods = pos.readGoods();
    ASSERT_EQ(goods.size(), 3);
    EXPECT_EQ(goods[0].price10, 1100);
    EXPECT_EQ(goods[1].price10, 1050);
    EXPECT_EQ(goods[2].price10, 550);

    // What the runs made belongs to the shop's group, which may read and write it all.
    const gid_t group = accounts.groupId();
    int checked = 0;
    for (const QString& path : entriesBelow(install)) {
        struct stat status = {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        EXPECT_EQ(status.st_gid, group) << path.toStdString();
        const mode_t wanted = S_ISDIR(status.st_mode) ? (S_IRWXG | S_ISGID) : (S_IRGRP | S_IWGRP);
        EXPECT_EQ(status.st_mode & wanted, wanted)
            << path.toStdString() << " is "
            << QString::number(status.st_mode & 07777, 8).toStdString();
        ++checked;
    }
    // The log, PendrikBAK, the identity, and three backup folders with their copies and records.
    EXPECT_GE(checked, 12);
}
