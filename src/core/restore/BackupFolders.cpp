// The backup folders "PendrikBAK/yyyymmddhhnnss" of an installation and the goods master each
// holds.
#include "BackupFolders.h"
#include "platform/Causes.h"

#include <sys/stat.h>

#include "platform/AppError.h"
#include "platform/FileLookup.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace BackupFolders {

namespace {

const QString kLinkRefused = Causes::notRegularFile(S_IFLNK);

bool isStamp(const QString& name)
{
    return name.size() == 14 &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A file of `folder` named `name` without regard to case, or an empty text. A link there is
// no file of the backup.
QString fileIn(const QString& folder, const QString& name)
{
    const QString path = FileLookup::resolveCaseBlind(folder + QLatin1Char('/') + name);
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() ? path : QString();
}

// What the engines' copies leave while they are made: SQLite's ".snapshot-XXXXXX" and the
// server snapshot's "….partial". Backups now take their stamp only once complete, but a folder
// left by a backup of an earlier version that was killed part-way may hold one.
bool isTemporaryCopy(const QString& name)
{
    return name.startsWith(QLatin1String(".snapshot-")) || name.endsWith(QLatin1String(".partial"));
}

// A stamped folder holds a complete backup when it holds a goods master and no temporary copy.
bool holdsCompleteBackup(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    if (std::any_of(names.begin(), names.end(), isTemporaryCopy))
        return false;
    return !fileIn(folder, Installation::kGoodsMasterFileName).isEmpty() ||
           !fileIn(folder, QStringLiteral("VORDA_GOODSMST.sqlite")).isEmpty();
}

// root(), refused when it is a link: the restore reads no backup through one.
QString checkedRoot(const QString& installDir)
{
    const QString base = root(installDir);
    if (QFileInfo(base).isSymLink())
        throw AppError(base + QStringLiteral(": ") + kLinkRefused);
    return base;
}

} // namespace

QString root(const QString& installDir)
{
    return FileLookup::resolveCaseBlind(installDir + QLatin1Char('/') +
                                        Installation::kBackupFolderName);
}

QList<Folder> list(const QString& installDir)
{
    const QString base = checkedRoot(installDir);
    QList<Folder> folders;
    const QStringList names =
        QDir(base).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = base + QLatin1Char('/') + name;
        if (isStamp(name) && holdsCompleteBackup(path))
            folders.append({name, path});
    }
    // The stamp is the local time of the backup, so its digits sort by time.
    std::sort(folders.begin(), folders.end(),
              [](const Folder& a, const Folder& b) { return a.stamp > b.stamp; });
    return folders;
}

Folder resolve(const QString& installDir, const QString& argument)
{
    const QString base = checkedRoot(installDir);
    // A path names the same folder as its stamp, and only when it lies directly in root().
    QString stamp = argument;
    if (!isStamp(argument)) {
        const QFileInfo info(QDir::cleanPath(argument));
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (argument.isEmpty() || !isStamp(info.fileName()) || parent.isEmpty() ||
            parent != QFileInfo(base).canonicalFilePath())
            throw AppError(QStringLiteral("%1 はこのインストールのバックアップではありません"
                                          "（%2 の下の日時のフォルダを指定してください）")
                               .arg(argument, base));
        stamp = info.fileName();
    }
    const QString path = base + QLatin1Char('/') + stamp;
    const QFileInfo info(path);
    if (info.isSymLink())
        throw AppError(path + QStringLiteral(": ") + kLinkRefused);
    if (!info.isDir())
        throw AppError(QStringLiteral("バックアップ %1 がありません（%2）").arg(stamp, path));
    if (!holdsCompleteBackup(path))
        throw AppError(QStringLiteral("バックアップ %1 は完全ではありません（商品マスタがないか、"
                                      "途中で止まったバックアップです）: %2")
                           .arg(stamp, path));
    return {stamp, path};
}

QString goodsMasterFile(const QString& folder, bool aliasIsServer)
{
    const QString copied = fileIn(folder, Installation::kGoodsMasterFileName);
    const QString snapshot = fileIn(folder, Installation::kServerSnapshotFileName);
    if (!snapshot.isEmpty() && (aliasIsServer || copied.isEmpty()))
        return snapshot;
    if (!copied.isEmpty())
        return copied;
    throw AppError(QStringLiteral("バックアップフォルダ %1 に商品マスタ（GOODSMST.DB または "
                                  "VORDA_GOODSMST.sqlite）がありません")
                       .arg(folder));
}

} // namespace BackupFolders
