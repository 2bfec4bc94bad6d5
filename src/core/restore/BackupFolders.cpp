// The backup folders "PendrikBAK/yyyymmddhhnnss" of an installation and the goods master each
// holds.
#include "BackupFolders.h"

#include "platform/AppError.h"
#include "platform/FileLookup.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace BackupFolders {

namespace {

bool isStamp(const QString& name)
{
    return name.size() == 14 &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A file of `folder` named `name` without regard to case, or an empty text.
QString fileIn(const QString& folder, const QString& name)
{
    const QString path = FileLookup::resolveCaseBlind(folder + QLatin1Char('/') + name);
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

QString root(const QString& installDir)
{
    return FileLookup::resolveCaseBlind(installDir + QLatin1Char('/') +
                                        Installation::kBackupFolderName);
}

QList<Folder> list(const QString& installDir)
{
    const QString base = root(installDir);
    QList<Folder> folders;
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (isStamp(name))
            folders.append({name, base + QLatin1Char('/') + name});
    }
    // The stamp is the local time of the backup, so its digits sort by time.
    std::sort(folders.begin(), folders.end(),
              [](const Folder& a, const Folder& b) { return a.stamp > b.stamp; });
    return folders;
}

Folder resolve(const QString& installDir, const QString& argument)
{
    if (isStamp(argument)) {
        const QString path = root(installDir) + QLatin1Char('/') + argument;
        if (!QFileInfo(path).isDir())
            throw AppError(
                QStringLiteral("バックアップ %1 がありません（%2）").arg(argument, path));
        return {argument, path};
    }
    const QFileInfo info(argument);
    if (argument.isEmpty() || !info.isDir())
        throw AppError(QStringLiteral("バックアップフォルダ %1 がありません").arg(argument));
    const QString path = info.absoluteFilePath();
    return {QFileInfo(path).fileName(), path};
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
