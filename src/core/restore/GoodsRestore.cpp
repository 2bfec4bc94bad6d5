// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#include "GoodsRestore.h"

#include "BackupGoods.h"

#include "log/LogOutPut.h"
#include "platform/AppError.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>

namespace {

const QString kCodePrefix = QStringLiteral("商品コード：");
const QString kGap = QStringLiteral("     "); // five blanks

// Progress is told once per this many goods read.
constexpr qint64 kReadingStep = 4096;

QString pricesText(const GoodsPrices& prices)
{
    return kGap + GoodsMaster::kPrice10Field + QStringLiteral("：") +
           QString::number(prices.price10) + kGap + GoodsMaster::kPrice9Field +
           QStringLiteral("：") + QString::number(prices.price9);
}

bool same(const GoodsPrices& a, const GoodsPrices& b)
{
    return a.price10 == b.price10 && a.price9 == b.price9;
}

bool exchanged(const GoodsPrices& now, const GoodsPrices& backup)
{
    return now.price10 == backup.price9 && now.price9 == backup.price10;
}

} // namespace

GoodsRestore::GoodsRestore(GoodsMaster& goods, BackupGoods& backup)
    : m_goods(goods), m_backup(backup)
{
}

QString GoodsRestore::restoredLine(const RestoreItem& item)
{
    return kCodePrefix + item.code + pricesText(item.backup) + kGap + QStringLiteral("戻し");
}

QString GoodsRestore::changedLine(const RestoreItem& item)
{
    // The prices it holds now: the backup's are in the backup.
    return kCodePrefix + item.code + pricesText(item.now.value_or(item.backup)) + kGap +
           QStringLiteral("変更あり（戻さず）");
}

QString GoodsRestore::missingLine(const RestoreItem& item)
{
    return kCodePrefix + item.code + QStringLiteral("：該当なし");
}

void GoodsRestore::report(Phase phase, qint64 done, qint64 total) const
{
    if (showProgress)
        showProgress(phase, done, total);
}

RestoreResult GoodsRestore::plan()
{
    RestoreResult result;
    const qint64 total = m_backup.count();
    report(Phase::Reading, 0, total);

    // Both walks go in the byte order of the code text, so one pass pairs them.
    const std::unique_ptr<GoodsWalk> walk = m_goods.walkFrom(QStringLiteral(""));
    QByteArray nowKey = walk->atEnd() ? QByteArray() : walk->current().code.toUtf8();
    m_backup.startWalk();
    RestoreItem item{QString(), GoodsPrices{0, 0}, std::nullopt};
    qint64 done = 0;
    while (m_backup.next(item.code, item.backup)) {
        const QByteArray key = item.code.toUtf8();
        while (!walk->atEnd() && nowKey < key) {
            walk->next();
            if (!walk->atEnd())
                nowKey = walk->current().code.toUtf8();
        }
        if (walk->atEnd() || nowKey != key) {
            item.now.reset();
            result.missing.push_back(item);
        } else {
            const GoodsRecord& now = walk->current();
            item.now = GoodsPrices{now.price10, now.price9};
            if (same(*item.now, item.backup))
                ++result.unchanged;
            else if (exchanged(*item.now, item.backup))
                result.restored.push_back(item);
            else
                result.changed.push_back(item);
        }
        if (++done % kReadingStep == 0)
            report(Phase::Reading, done, total);
    }
    report(Phase::Reading, done, done);
    return result;
}

void GoodsRestore::storeGroup(const std::vector<RestoreItem>& items, size_t& next,
                              std::vector<RestoreItem>& restored, std::vector<RestoreItem>& failed,
                              std::vector<RestoreItem>& missing)
{
    QElapsedTimer timer;
    timer.start();
    m_goods.beginGroup();
    try {
        for (int count = 0; next < items.size() && count < kGroupGoods &&
                            (count == 0 || timer.elapsed() < kGroupMillis);
             ++count, ++next) {
            const RestoreItem& item = items[next];
            // The prices it holds now as the ones "shown": the store changes the record only
            // while it still holds them.
            switch (m_goods.exchangePrices(item.code, GoodsMaster::kPrice10Field,
                                           GoodsMaster::kPrice9Field, item.now->price10,
                                           item.now->price9)) {
            case StoreResult::Exchanged:
                restored.push_back(item);
                break;
            case StoreResult::NotFound:
                missing.push_back({item.code, item.backup, std::nullopt});
                break;
            case StoreResult::Failed:
                failed.push_back(item);
                break;
            }
        }
        m_goods.commitGroup();
    } catch (...) {
        m_goods.rollbackGroup();
        throw;
    }
}

RestoreResult GoodsRestore::apply(const RestoreResult& plan, LogOutPut& log, const QString& folder)
{
    log.Write(QStringLiteral("復元開始     ") + folder, 0);
    RestoreResult result;
    result.unchanged = plan.unchanged;
    result.changed = plan.changed;
    result.missing = plan.missing;

    const qint64 total = static_cast<qint64>(plan.restored.size());
    report(Phase::Restoring, 0, total);
    try {
        size_t next = 0;
        while (next < plan.restored.size()) {
            std::vector<RestoreItem> restored;
            std::vector<RestoreItem> failed;
            storeGroup(plan.restored, next, restored, failed, result.missing);
            for (const RestoreItem& item : restored)
                log.Write(restoredLine(item), 0);
            result.restored.insert(result.restored.end(), restored.begin(), restored.end());
            // Changed since the plan: listed with what it holds now.
            for (RestoreItem& item : failed) {
                item.now = m_goods.find(item.code);
                (item.now ? result.changed : result.missing).push_back(item);
            }
            report(Phase::Restoring, static_cast<qint64>(next), total);
        }
    } catch (const AppError& error) {
        log.Write(QStringLiteral("復元中断：") + error.message(), 2);
        throw;
    }

    const auto byCode = [](const RestoreItem& a, const RestoreItem& b) {
        return a.code.toUtf8() < b.code.toUtf8();
    };
    std::sort(result.changed.begin(), result.changed.end(), byCode);
    std::sort(result.missing.begin(), result.missing.end(), byCode);
    for (const RestoreItem& item : result.changed)
        log.Write(changedLine(item), 2);
    for (const RestoreItem& item : result.missing)
        log.Write(missingLine(item), 2);
    log.Write(QString::number(result.restored.size()) + QStringLiteral("件復元"), 0);
    return result;
}
