// What the programs make in a shop's folders takes the rights the folder gives its group: the
// log, "PendrikBAK", the installation's identity, a backup folder, its copies and the run's
// record, over a table of folder modes, whatever the process's umask.
#include "Guards.h"
#include "PosFixture.h"
#include "TestFiles.h"
#include "job/GoodsBackup.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QList<Demo::Goods> twoGoods()
{
    return {{"100000000001", "a", 1100, 1080}, {"100000000002", "b", 1030, 1050}};
}

// A group that is not root's, for the folders: so that a run as root shows whether what it
// makes reaches the folder's group. A user that is not root can give only its own groups.
gid_t sharedGroup()
{
    if (::geteuid() != 0)
        return ::getegid();
    const group* users = ::getgrnam("users");
    return users ? users->gr_gid : gid_t(100);
}

struct Status
{
    mode_t mode = 0;
    gid_t group = 0;
    bool folder = false;
};

Status statusOf(const QString& path)
{
    struct stat status = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return {mode_t(status.st_mode & 07777), status.st_gid, S_ISDIR(status.st_mode)};
}

// The folder as the shop's administrator sets it: its group and its mode.
void share(const QString& folder, gid_t group, mode_t mode)
{
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), uid_t(-1), group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
}

// Every entry below `folder` (not the folder itself), with its path.
QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        found.append(path);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            found.append(entriesBelow(path));
    }
    return found;
}

} // namespace

// Each row: the installation folder's mode, and what a file and a folder made below it get.
// Everyone else never gets write; a set-group-ID folder's new folders keep the bit.
TEST(SharedRights, WhatARunMakesTakesTheRightsItsFolderGivesTheGroup)
{
    struct Case
    {
        mode_t installFolder;
        mode_t file;
        mode_t folder;
    };
    const Case cases[] = {
        {0755, 0644, 0755}, {0775, 0664, 0775},   {02775, 0664, 02775},
        {0770, 0660, 0770}, {02770, 0660, 02770}, {0750, 0640, 0750},
        {0700, 0600, 0700}, {0777, 0664, 0775},   {0711, 0600, 0711},
    };
    const gid_t group = sharedGroup();
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.installFolder, 8).toStdString());
        PosFixture pos;
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(twoGoods());
        TestFiles::write(pos.dataDir() + QStringLiteral("/GOODSMST.MB"), "menu");
        // The documented setup: the group on everything, g+rwX, set-group-ID folders.
        for (const QString& file : QDir(pos.dataDir()).entryList(QDir::Files))
            share(pos.dataDir() + QLatin1Char('/') + file, group, 0664);
        share(pos.dataDir(), group, c.installFolder);
        share(pos.installDir(), group, c.installFolder);
        // The user's umask would give nobody else anything: the folder decides.
        const UmaskGuard umask(077);

        {
            const Result<std::unique_ptr<RunLock>> lock = RunLock::tryAcquire(pos.logPath());
            ASSERT_TRUE(lock) << lock.error().text().toStdString();
            LogOutPut log(pos.logPath());
            const Result<QString> backup =
                GoodsBackup::run(pos.installDir(), pos.dataDir(), log, nullptr);
            ASSERT_TRUE(backup) << backup.error().text().toStdString();
        }

        const QStringList made = entriesBelow(pos.installDir());
        const QString root = pos.installDir() + QStringLiteral("/PendrikBAK");
        const QString stamp = root + QStringLiteral("/20191001090000");
        // Nothing made escapes the check: the log, the backup's room and its whole content.
        for (const QString& expected :
             {pos.logPath(), root, root + QStringLiteral("/trelvanik.id"), stamp,
              stamp + QStringLiteral("/GOODSMST.DB"), stamp + QStringLiteral("/GOODSMST.MB"),
              stamp + QStringLiteral("/trelvanik.journal")})
            EXPECT_TRUE(made.contains(expected)) << expected.toStdString();
        for (const QString& path : made) {
            if (path.startsWith(pos.dataDir()) || path.endsWith(QStringLiteral(".INI")) ||
                path.endsWith(QStringLiteral(".ini")))
                continue; // the fixture's own
            const Status status = statusOf(path);
            EXPECT_EQ(status.mode, status.folder ? c.folder : c.file)
                << path.toStdString() << " is " << QString::number(status.mode, 8).toStdString();
            EXPECT_EQ(status.group, group) << path.toStdString();
        }
    }
}

// A copy is shared as its folder is, but never readable by anyone the goods file was hidden
// from: a file the POS keeps to its own user stays its user's in the backup.
TEST(SharedRights, ACopyIsNeverReadableByThoseTheSourceWasHiddenFrom)
{
    struct Case
    {
        mode_t source;
        mode_t copy;
    };
    const Case cases[] = {{0600, 0600}, {0640, 0660}, {0604, 0604}, {0644, 0664}, {0444, 0664}};
    const gid_t group = sharedGroup();
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.source, 8).toStdString());
        PosFixture pos;
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(twoGoods());
        const QString menu = pos.dataDir() + QStringLiteral("/GOODSMST.MB");
        TestFiles::write(menu, "menu");
        for (const QString& file : {pos.goodsPath(), menu})
            share(file, group, c.source);
        share(pos.installDir(), group, 02775);
        const UmaskGuard umask(0);

        LogOutPut log(pos.logPath());
        const Result<QString> backup =
            GoodsBackup::run(pos.installDir(), pos.dataDir(), log, nullptr);
        ASSERT_TRUE(backup) << backup.error().text().toStdString();
        for (const QString& name : {QStringLiteral("GOODSMST.DB"), QStringLiteral("GOODSMST.MB")}) {
            const Status status = statusOf(*backup + QLatin1Char('/') + name);
            EXPECT_EQ(status.mode, c.copy)
                << name.toStdString() << " is " << QString::number(status.mode, 8).toStdString();
        }
    }
}
