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

// A code in the goods master's primary-index order: texts before blobs, each byte by byte.
QByteArray codeOrderKey(bool isBlob, const QString& code, const QByteArray& codeBytes)
{
    return QByteArray(1, isBlob ? '\1' : '\0') + (codeBytes.isEmpty() ? code.toUtf8() : codeBytes);
}

QByteArray codeOrderKey(const GoodsRecord& goods)
{
    return codeOrderKey(goods.codeIsBlob, goods.code, goods.codeBytes);
}

QByteArray codeOrderKey(const RestoreItem& item)
{
    return codeOrderKey(item.codeIsBlob, item.code, item.codeBytes);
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

    // Both walks go in the goods master's code order, so one pass pairs them.
    const std::unique_ptr<GoodsWalk> walk = m_goods.walkFrom(QStringLiteral(""));
    QByteArray nowKey = walk->atEnd() ? QByteArray() : codeOrderKey(walk->current());
    m_backup.startWalk();
    BackupRecord record;
    qint64 done = 0;
    while (m_backup.next(record)) {
        const GoodsRecord& goods = record.goods;
        RestoreItem item{goods.code,       GoodsPrices{goods.price10, goods.price9},
                         std::nullopt,     goods.codeBytes,
                         goods.codeIsBlob, record.empty10,
                         record.empty9};
        const QByteArray key = codeOrderKey(goods);
        while (!walk->atEnd() && nowKey < key) {
            walk->next();
            if (!walk->atEnd())
                nowKey = codeOrderKey(walk->current());
        }
        if (walk->atEnd() || nowKey != key) {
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
            // What the backup holds, an empty field empty again; the store changes the record
            // only while it still holds the backup's prices exchanged.
            const auto stored = [](qint32 price, bool empty) {
                return empty ? std::nullopt : std::optional<qint32>(price);
            };
            switch (m_goods.restorePrices(item.code, item.codeBytes, item.codeIsBlob,
                                          stored(item.backup.price10, item.backupEmpty10),
                                          stored(item.backup.price9, item.backupEmpty9))) {
            case StoreResult::Exchanged:
                restored.push_back(item);
                break;
            case StoreResult::NotFound: {
                RestoreItem gone = item;
                gone.now.reset();
                missing.push_back(gone);
                break;
            }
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
                item.now = item.codeBytes.isEmpty()
                               ? m_goods.find(item.code)
                               : m_goods.findCodeBytes(item.codeBytes, item.codeIsBlob);
                (item.now ? result.changed : result.missing).push_back(item);
            }
            report(Phase::Restoring, static_cast<qint64>(next), total);
        }
    } catch (const AppError& error) {
        log.Write(QStringLiteral("復元中断：") + error.message(), 2);
        throw;
    }

    const auto byCode = [](const RestoreItem& a, const RestoreItem& b) {
        return codeOrderKey(a) < codeOrderKey(b);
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
