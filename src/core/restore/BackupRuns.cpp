// The backups of an installation as a restore would see them now.
#include "BackupRuns.h"

#include "BackupGoods.h"
#include "GoodsRestore.h"

#include "job/CorrectionSearch.h"
#include "log/LogRing.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include <QDateTime>

#include <algorithm>

// Works out what a restore would do with each backup, by running GoodsRestore's plan and never its
// apply. A folder goes through read: it opens the backup's goods master, learns what the run
// changed, plans against the open goods master and flattens the plan's three lists of the run's
// goods into one in code order. An AppError on the way becomes the folder's status and reason, so
// readAll goes on to the next folder. Calls of read share the log's messages through m_ring.
QString RunGoods::stateText(State state)
{
    switch (state) {
    case State::PutBack:
        return QStringLiteral("戻す");
    case State::Changed:
        return QStringLiteral("変更あり");
    case State::Missing:
        return QStringLiteral("該当なし");
    }
    return {};
}

QString BackupRun::time() const
{
    // A stamp must fit the pattern and be a real date: "20240131093005" gives "2024/01/31
    // 09:30:05", while the 30th of February gives the dashes.
    const QDateTime when = QDateTime::fromString(folder.stamp, QStringLiteral("yyyyMMddhhmmss"));
    return when.isValid() ? when.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                          : QStringLiteral("-------------------");
}

BackupRuns::BackupRuns(const Installation& installation, GoodsMaster& goods)
    : m_installation(installation), m_goods(goods)
{
}

BackupRun BackupRuns::read(const BackupFolders::Folder& folder)
{
    BackupRun run;
    run.folder = folder;
    try {
        BackupGoods backup(
            BackupFolders::goodsMasterFile(folder.path, m_installation.goodsAliasIsServer()));
        // The log is read when a folder first asks for it. The outer optional tells that it was
        // read, so even an empty inner one is kept and the next folder does not read it again.
        const RecordedRun recorded = RecordedRun::of(m_installation, folder, [this] {
            if (!m_ring)
                m_ring = LogRing::messages(m_installation.logPath());
            return *m_ring;
        });
        const PriceRoles roles =
            PriceRoles::forUseUnitPrice(m_installation.pricing.GetUseUnitPrice());
        const bool newIs10 = roles.newPriceField == GoodsMaster::kPrice10Field;
        // GoodsRestore keeps references to the backup and to `recorded`, so both must be locals
        // that outlive it.
        GoodsRestore restore(m_goods, backup, roles, recorded);
        restore.showProgress = [this](GoodsRestore::Phase, qint64 done, qint64 total) {
            if (showProgress)
                showProgress(done, total);
        };
        const RestoreResult plan = restore.plan();
        run.source = plan.source;
        run.exchanged = plan.exchanged;
        run.restorable = qint64(plan.restored.size());
        // In code order, as the goods master holds them.
        std::vector<std::pair<QByteArray, RunGoods>> keyed;
        const auto add = [&keyed, newIs10](const std::vector<RestoreItem>& items,
                                           RunGoods::State state) {
            for (const RestoreItem& item : items) {
                RunGoods goods{item.code, item.name, item.now, item.backup, state, {}, {}};
                // With price10 as the new-rate field, now holding 110 and 100 gives newPrice 110
                // and oldPrice 100. A missing goods keeps both empty.
                if (item.now) {
                    goods.newPrice = newIs10 ? item.now->price10 : item.now->price9;
                    goods.oldPrice = newIs10 ? item.now->price9 : item.now->price10;
                }
                // RunGoods has no key of its own, so the order key travels beside it until the
                // sort is done.
                keyed.push_back({item.key.orderKey(), std::move(goods)});
            }
        };
        add(plan.restored, RunGoods::State::PutBack);
        add(plan.changed, RunGoods::State::Changed);
        add(plan.missing, RunGoods::State::Missing);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, goods] : keyed)
            run.goods.push_back(std::move(goods));
    } catch (const RefusedBackup& refused) {
        // Start afresh, so that counts or goods already copied from the plan do not stay beside a
        // failed status; the folder must then be set again.
        run = BackupRun();
        run.folder = folder;
        run.status = BackupRun::Status::Refused;
        run.reason = refused.reason();
    } catch (const AppError& error) {
        run = BackupRun();
        run.folder = folder;
        run.status = BackupRun::Status::Unreadable;
        run.reason = error.message();
    }
    return run;
}

std::vector<BackupRun> BackupRuns::readAll()
{
    std::vector<BackupRun> runs;
    for (const BackupFolders::Folder& folder : BackupFolders::list(m_installation.installDir))
        runs.push_back(read(folder));
    return runs;
}
