// A POS installation with a backup folder, and runs of the restore in this process or as the
// real trelvanik-restore binary.
#include "RestoreFixture.h"

#include "LogLines.h"
#include "RunRecords.h"
#include "job/CorrectionSearch.h"
#include "job/ExchangeLine.h"
#include "job/RunRecord.h"
#include "restore/BackupFolders.h"
#include "restore/BackupGoods.h"
#include "restore/RecordedRun.h"
#include "restore/RestoreCommand.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

RestoreFixture::RestoreFixture()
{
    pos.writeSettings();
    pos.writeStandardTaxRates();
}

QString RestoreFixture::backupDir(const QString& stamp) const
{
    return pos.installDir() + QStringLiteral("/PendrikBAK/") + stamp;
}

void RestoreFixture::writeBackup(const QList<Demo::Goods>& goods, const QString& stamp)
{
    writeBackupWithoutRecord(goods, stamp);
    recordTargets(stamp);
}

void RestoreFixture::writeBackupWithoutRecord(const QList<Demo::Goods>& goods, const QString& stamp)
{
    QDir().mkpath(backupDir(stamp));
    Demo::writeGoodsMaster(backupDir(stamp) + QStringLiteral("/GOODSMST.DB"), goods);
}

void RestoreFixture::dropRecord(const QString& stamp)
{
    QFile::remove(backupDir(stamp) + QLatin1Char('/') + RunRecord::kFileName);
    QFile::remove(backupDir(stamp) + QLatin1Char('/') + RunRecord::kDoneFileName);
}

void RestoreFixture::recordTargets(const QString& stamp)
{
    dropRecord(stamp);
    recordTargetsIn(backupDir(stamp));
}

void RestoreFixture::recordTargetsIn(const QString& folder)
{
    RunRecords::begin(folder);
    const PriceRoles roles =
        PriceRoles::forUseUnitPrice(Installation::read().pricing.GetUseUnitPrice());
    const bool newIs10 = roles.newPriceField == GoodsMaster::kPrice10Field;
    const ExchangeLine line(roles.newPriceField, roles.oldPriceField);
    const QByteArray firstCode = GoodsKey(CorrectionSearch::kFirstCode).orderKey();
    std::vector<RunRecord::Record> records;
    BackupGoods backup(BackupFolders::goodsMasterFile(folder, false));
    backup.startWalk();
    BackupRecord read;
    while (backup.next(read)) {
        const GoodsRecord& goods = read.goods;
        if (goods.key.orderKey() < firstCode || !roles.isTarget(goods))
            continue;
        // Exchanged: the new-rate field holds what the previous-rate one held.
        records.push_back({GoodsKey(goods.key.bytes(), goods.key.stored()), newIs10, goods.price9,
                           goods.price10, goods.price10, goods.price9,
                           line.of(goods.code, roles.oldPrice(goods), roles.newPrice(goods))});
    }
    RunRecord record(folder);
    const int group = record.writeGroup(records);
    record.markCommitted(group);
    record.markLogged(group);
    record.complete();
}

RestoreFixture::Outcome RestoreFixture::run(const QStringList& arguments)
{
    Outcome outcome;
    m_now = m_now.addSecs(1);
    Clock::setFixed(m_now);
    QString answer = answerToQuestion;
    QTextStream in(&answer);
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    RestoreCommand command(in, out, err);
    command.interactive = interactive;
    outcome.exitCode = command.run(QStringList{QStringLiteral("trelvanik-restore")} + arguments);
    out.flush();
    err.flush();
    return outcome;
}

RestoreFixture::Outcome RestoreFixture::runBinary(const QStringList& arguments)
{
    return ChildProgram::run(QStringLiteral(TRELVANIK_RESTORE_BIN), arguments);
}

RestoreFixture::Prices RestoreFixture::pricesOf(const QList<Demo::Goods>& goods)
{
    Prices result;
    for (const Demo::Goods& g : goods)
        result[g.code] = {g.price10, g.price9};
    return result;
}

RestoreFixture::Prices RestoreFixture::prices() const
{
    return pricesOf(pos.readGoods());
}

QStringList RestoreFixture::logMessages() const
{
    return LogLines::messages(pos.logPath());
}
