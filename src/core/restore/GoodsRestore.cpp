// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#include "GoodsRestore.h"

#include "BackupGoods.h"

#include "job/ExchangeJournal.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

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

GoodsRestore::GoodsRestore(GoodsMaster& goods, BackupGoods& backup, const PriceRoles& roles,
                           std::optional<QSet<QByteArray>> runLines)
    : m_goods(goods), m_backup(backup), m_roles(roles),
      m_exchangeLine(roles.newPriceField, roles.oldPriceField), m_runLines(std::move(runLines))
{
}

QString GoodsRestore::restoredLine(const RestoreItem& item)
{
    return kCodePrefix + item.code + pricesText(item.backup) + kGap + QStringLiteral("戻し");
}

QString GoodsRestore::leftAloneLine(const RestoreResult& result)
{
    return QStringLiteral("戻さず %1件（変更あり %2、該当なし %3、記録なし %4、対象外 %5）")
        .arg(result.leftAlone())
        .arg(result.changed.size())
        .arg(result.missing.size())
        .arg(result.notLogged.size())
        .arg(result.others.size());
}

void GoodsRestore::report(Phase phase, qint64 done, qint64 total) const
{
    if (showProgress)
        showProgress(phase, done, total);
}

bool GoodsRestore::isTarget(const GoodsRecord& goods, const QByteArray& key) const
{
    // The search visits the codes from its first one on, in code order.
    static const QByteArray firstCode =
        codeOrderKey(false, CorrectionSearch::kFirstCode, QByteArray());
    return key >= firstCode && m_roles.isTarget(goods);
}

QByteArray GoodsRestore::exchangedMessage(const RestoreItem& item) const
{
    // Exchanged, the new-rate field holds what the backup's previous-rate field held.
    const bool newIs10 = m_roles.newPriceField == GoodsMaster::kPrice10Field;
    const qint32 newValue = newIs10 ? item.backup.price9 : item.backup.price10;
    const qint32 oldValue = newIs10 ? item.backup.price10 : item.backup.price9;
    return LogOutPut::storedMessage(m_exchangeLine.of(item.code, newValue, oldValue));
}

RestoreResult GoodsRestore::plan()
{
    RestoreResult result;
    result.runLinesKnown = m_runLines.has_value();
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
        const bool target = isTarget(goods, key);
        while (!walk->atEnd() && nowKey < key) {
            walk->next();
            if (!walk->atEnd())
                nowKey = codeOrderKey(walk->current());
        }
        if (walk->atEnd() || nowKey != key) {
            (target ? result.missing : result.others).push_back(item);
        } else {
            const GoodsRecord& now = walk->current();
            item.now = GoodsPrices{now.price10, now.price9};
            if (same(*item.now, item.backup))
                ++result.unchanged;
            else if (!target)
                result.others.push_back(item);
            else if (!exchanged(*item.now, item.backup))
                result.changed.push_back(item);
            else if (m_runLines && !m_runLines->contains(exchangedMessage(item)))
                result.notLogged.push_back(item);
            else
                result.restored.push_back(item);
        }
        if (++done % kReadingStep == 0)
            report(Phase::Reading, done, total);
    }
    report(Phase::Reading, done, done);
    return result;
}

int GoodsRestore::storeGroup(const std::vector<RestoreItem>& items, size_t& next,
                             ExchangeJournal* journal, std::vector<RestoreItem>& restored,
                             std::vector<RestoreItem>& failed, std::vector<RestoreItem>& missing)
{
    QElapsedTimer timer;
    timer.start();
    int journalGroup = 0;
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
        if (journal && !restored.empty()) {
            std::vector<ExchangeJournal::Record> records;
            records.reserve(restored.size());
            for (const RestoreItem& item : restored) {
                const bool raw = !item.codeBytes.isEmpty();
                records.push_back({raw ? item.codeBytes : item.code.toUtf8(), raw, item.codeIsBlob,
                                   true, item.backup.price10, item.backup.price9,
                                   Cp932::encode(restoredLine(item))});
            }
            journalGroup = journal->writeGroup(records);
        }
        m_goods.commitGroup();
    } catch (...) {
        m_goods.rollbackGroup();
        throw;
    }
    return journalGroup;
}

RestoreResult GoodsRestore::apply(const RestoreResult& plan, LogOutPut& log, const QString& folder,
                                  ExchangeJournal* journal)
{
    log.Write(QStringLiteral("復元開始     ") + folder, 0);
    RestoreResult result = plan;
    result.restored.clear();

    const qint64 total = static_cast<qint64>(plan.restored.size());
    report(Phase::Restoring, 0, total);
    try {
        size_t next = 0;
        while (next < plan.restored.size()) {
            std::vector<RestoreItem> restored;
            std::vector<RestoreItem> failed;
            const int journalGroup =
                storeGroup(plan.restored, next, journal, restored, failed, result.missing);
            // The group's lines in one write, right after its commit.
            std::vector<LogOutPut::Entry> lines;
            lines.reserve(restored.size());
            for (const RestoreItem& item : restored)
                lines.push_back({Cp932::encode(restoredLine(item)), 0});
            const LogOutPut::Mark mark = log.mark();
            log.Write(lines);
            if (journalGroup > 0 && !log.failureSince(mark))
                journal->markLogged(journalGroup);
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
    // An error of the run only when targets of that run could not be put back.
    if (result.leftAlone() > 0)
        log.Write(leftAloneLine(result), result.allDone() ? 0 : 2);
    log.Write(QString::number(result.restored.size()) + QStringLiteral("件復元"), 0);
    return result;
}
