// The copy of the POS goods data files taken before the prices are exchanged.
#include "GoodsBackup.h"

#include "log/LogOutPut.h"
#include "platform/Clock.h"
#include "platform/FileLookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

QString GoodsBackup::folderFor(const QString& installDir, const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    const QString stamp = QString::asprintf("%04d%02d%02d%02d%02d%02d", d.year(), d.month(),
                                            d.day(), t.hour(), t.minute(), t.second());
    return installDir + QStringLiteral("/PendrikBAK/") + stamp;
}

bool GoodsBackup::run(const QString& installDir, const QString& dataDir, LogOutPut& log)
{
    const QString folder = folderFor(installDir, Clock::now());
    // A folder that cannot be made shows itself at the first copy into it.
    QDir().mkpath(folder);
    log.Write(QStringLiteral("バックアップ開始     ") + folder, 0);

    const QStringList names = FileLookup::listMatching(dataDir, QStringLiteral("GOODS*.*"));
    // No goods file found means nothing was saved: the goods master must not be changed.
    if (names.isEmpty())
        return false;
    for (const QString& name : names) {
        if (isGoodsMenu(name))
            continue;
        if (!copyOver(dataDir + QLatin1Char('/') + name, folder + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// The menu files belong to the POS's menu set-up, not to the goods master.
bool GoodsBackup::isGoodsMenu(const QString& name)
{
    if (name.size() < 9)
        return false;
    QString head = name.left(9);
    for (QChar& c : head) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return head == QLatin1String("GOODSMENU");
}

// Copies into a temporary file beside the destination and renames it over the destination
// only once every byte is on disk, so a copy is either complete or absent.
bool GoodsBackup::copyOver(const QString& source, const QString& destination)
{
    // A copy left by an earlier backup in the same second may be read-only.
    if (QFileInfo::exists(destination))
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QFile in(source);
    if (QFileInfo(source).isDir() || !in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && out.write(buffer, n) != n)) {
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    // Like the POS's own copy, the backup keeps the source's permissions; failing that is
    // harmless.
    QFile::setPermissions(destination, in.permissions());
    return true;
}
