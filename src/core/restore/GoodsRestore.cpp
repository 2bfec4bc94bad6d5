// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#include "GoodsRestore.h"

#include "BackupGoods.h"

#include "job/RunRecord.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>

namespace {

// Sorts the goods of a backup by what became of them since the run, then stores the old prices of
// those that still hold the run's. plan walks the backup, the goods master and the run's recorded
// goods side by side and stores nothing; sortByRecord or sortByLogLines picks the list for each
// goods. apply needs that plan: it hands the `restored` list to storeGroup one group at a time,
// commits, and moves goods whose store did not succeed to `changed` or `missing`. The prices are
// thus judged twice, once in the plan and again at the store.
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

// How many goods `result` holds as the run's.
size_t runsGoods(const RestoreResult& result)
{
    return result.restored.size() + result.changed.size() + result.missing.size();
}

// Both fields must match crosswise: a backup of 100 and 110 is exchanged by 110 and 100, not by
// 110 and 105. Equal prices such as 100 and 100 pass too, so callers test same() first and count
// such goods as unchanged.
bool exchanged(const GoodsPrices& now, const GoodsPrices& backup)
{
    return now.price10 == backup.price9 && now.price9 == backup.price10;
}

} // namespace

GoodsRestore::GoodsRestore(GoodsMaster& goods, BackupGoods& backup, const PriceRoles& roles,
                           const RecordedRun& run)
    : m_goods(goods), m_backup(backup), m_roles(roles),
      m_exchangeLine(roles.newPriceField, roles.oldPriceField), m_run(run)
{
}

QString GoodsRestore::restoredLine(const RestoreItem& item)
{
    // The prices shown are the backup's, which are those the goods holds once it is put back.
    return kCodePrefix + item.code + pricesText(item.backup) + kGap + QStringLiteral("戻し");
}

QString GoodsRestore::leftAloneLine(const RestoreResult& result)
{
    // %1 is the sum of the four counts after it; goods that already hold the backup's prices are
    // not in it.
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
    static const QByteArray firstCode = GoodsKey(CorrectionSearch::kFirstCode).orderKey();
    // Both conditions must hold: a code before the search's first one is no target whatever its
    // prices. plan passes the backup's record, so the prices judged are those of the backup and
    // not today's.
    return key >= firstCode && m_roles.isTarget(goods);
}

QByteArray GoodsRestore::exchangedMessage(const RestoreItem& item) const
{
    // Exchanged, the new-rate field holds what the backup's previous-rate field held.
    const bool newIs10 = m_roles.newPriceField == GoodsMaster::kPrice10Field;
    // With price10 as the new-rate field and a backup of 100 in price10 and 110 in price9, the
    // line names 110 as new and 100 as old.
    const qint32 newValue = newIs10 ? item.backup.price9 : item.backup.price10;
    const qint32 oldValue = newIs10 ? item.backup.price10 : item.backup.price9;
    // The result is looked up among the log's lines by equality, so it must be built in the very
    // form the log stores.
    return LogOutPut::storedMessage(m_exchangeLine.of(item.code, newValue, oldValue));
}

void GoodsRestore::sortByRecord(RestoreItem& item, bool target, const RecordedRun::Goods* stored,
                                RestoreResult& result) const
{
    // A goods that holds the backup's prices again skips this block and counts as unchanged, even
    // if the run stored it. One that is gone enters only if its store was committed; otherwise it
    // ends in `others`.
    if (stored && (item.now ? !same(*item.now, item.backup) : stored->committed)) {
        // The run stored this goods; whether it committed is known, or shown by the prices.
        if (!item.now)
            result.missing.push_back(item);
        else if (same(*item.now, stored->after))
            result.restored.push_back(item);
        else if (stored->committed)
            result.changed.push_back(item);
        else
            stored = nullptr; // its group never committed: not the run's doing
        // Clearing `stored` above is what lets an uncommitted goods with other prices fall through
        // to the tests below. Say the run meant to store 110 and 100: finding them counts as
        // restorable even without a known commit, but finding 120 and 100 then does not count as
        // the run's change.
        if (stored)
            return;
    }
    if (item.now && same(*item.now, item.backup))
        ++result.unchanged;
    else if (target && item.now && exchanged(*item.now, item.backup))
        result.notLogged.push_back(item);
    else
        result.others.push_back(item);
}

void GoodsRestore::sortByLogLines(RestoreItem& item, bool target, RestoreResult& result) const
{
    // Log lines tell nothing of commits, so the backup's prices decide first whether the goods was
    // a target. The log is searched last, only for a target whose prices are found exchanged;
    // without its line the exchange is not taken as this run's.
    if (!item.now)
        (target ? result.missing : result.others).push_back(item);
    else if (same(*item.now, item.backup))
        ++result.unchanged;
    else if (!target)
        result.others.push_back(item);
    else if (!exchanged(*item.now, item.backup))
        result.changed.push_back(item);
    else if (!m_run.lines().contains(exchangedMessage(item)))
        result.notLogged.push_back(item);
    else
        result.restored.push_back(item);
}

RestoreResult GoodsRestore::plan()
{
    RestoreResult result;
    result.source = m_run.source();
    const bool byRecord = m_run.source() != RecordedRun::Source::LogLines;
    const qint64 total = m_backup.count();
    report(Phase::Reading, 0, total);

    // The backup, the goods master and the run's goods all go in code order, so one pass pairs
    // them.
    const std::unique_ptr<GoodsWalk> walk = m_goods.walkFrom(QStringLiteral(""));
    // The key is kept beside the walk to save building it for each comparison. At the end of the
    // walk it is stale or empty, so each use tests atEnd() first.
    QByteArray nowKey = walk->atEnd() ? QByteArray() : walk->current().key.orderKey();
    const std::vector<RecordedRun::Goods>& stored = m_run.goods();
    auto nextStored = stored.cbegin();
    // This always throws, so the code after a call may rely on the check having passed.
    const auto mismatch = [](const QString& what) {
        throw RefusedBackup(
            QStringLiteral("バックアップの商品マスタがその入れ替えの記録と合いません（%1）")
                .arg(what));
    };
    m_backup.startWalk();
    BackupRecord record;
    qint64 done = 0;
    while (m_backup.next(record)) {
        const GoodsRecord& goods = record.goods;
        RestoreItem item{goods.code,   goods.name, GoodsPrices{goods.price10, goods.price9},
                         std::nullopt, goods.key,  record.empty10,
                         record.empty9};
        const QByteArray key = goods.key.orderKey();
        const bool target = isTarget(goods, key);
        // Goods found only in the goods master are passed over: with 001 and 003 in the backup and
        // 001, 002, 003 in the goods master, 002 is skipped when 003 comes up. The test must stay
        // strict, or the matching goods would be skipped as well.
        while (!walk->atEnd() && nowKey < key) {
            walk->next();
            if (!walk->atEnd())
                nowKey = walk->current().key.orderKey();
        }
        if (!walk->atEnd() && nowKey == key) {
            const GoodsRecord& now = walk->current();
            item.now = GoodsPrices{now.price10, now.price9};
            item.name = now.name;
        }
        // The sort functions return nothing, so growth of the three run lists shows whether this
        // goods was taken as the run's.
        const size_t runsBefore = runsGoods(result);
        if (byRecord) {
            // Both sides ascend, so a recorded key below the current one can no longer turn up in
            // the backup.
            if (nextStored != stored.cend() && nextStored->key < key)
                mismatch(QStringLiteral("記録にある商品コード %1 がバックアップにありません")
                             .arg(QString::fromUtf8(nextStored->key.mid(1))));
            // The pointer is to the matched entry, while the iterator moves on to the next one.
            // Without a match the iterator stays where it is.
            const RecordedRun::Goods* run =
                nextStored != stored.cend() && nextStored->key == key ? &*nextStored++ : nullptr;
            // The backup holds what the run found before it stored, or what it stored already.
            if (run && !same(item.backup, run->before) && !same(item.backup, run->after))
                mismatch(QStringLiteral("商品コード %1: 記録 %2、バックアップ %3")
                             .arg(item.code, pricesText(run->before).trimmed(),
                                  pricesText(item.backup).trimmed()));
            sortByRecord(item, target, run, result);
            // Put back since, or sorted as the run's goods.
            if (runsGoods(result) > runsBefore || (run && run->committed))
                ++result.exchanged;
        } else {
            sortByLogLines(item, target, result);
            // Counted by its log line whatever list it went to, so a goods put back since still
            // counts as exchanged.
            if (target && m_run.lines().contains(exchangedMessage(item)))
                ++result.exchanged;
        }
        if (++done % kReadingStep == 0)
            report(Phase::Reading, done, total);
    }
    // Recorded goods beyond the backup's last code were never met in the loop, so they are refused
    // here.
    if (nextStored != stored.cend())
        mismatch(QStringLiteral("記録にある商品コード %1 がバックアップにありません")
                     .arg(QString::fromUtf8(nextStored->key.mid(1))));
    // `done` serves as the total too, so the phase ends complete even if the count taken at the
    // start differs.
    report(Phase::Reading, done, done);
    return result;
}

void GoodsRestore::storeGroup(StoreGroup& group, const std::vector<RestoreItem>& items,
                              size_t& next, std::vector<RestoreItem>& restored,
                              std::vector<RestoreItem>& failed, std::vector<RestoreItem>& missing)
{
    // What the backup holds, an empty field empty again; the store changes the record only
    // while it still holds the backup's prices exchanged.
    const auto stored = [](qint32 price, bool empty) {
        // An empty field was read as 0; giving no value here keeps it apart from a real price of
        // 0.
        return empty ? std::nullopt : std::optional<qint32>(price);
    };
    std::vector<RestoreRequest> requests;
    // The first batch goes in even if the group is due at once, so that each call moves `next` on
    // and the loop in apply comes to an end.
    while (next < items.size() && (group.stores() == 0 || !group.due())) {
        // The group's goods go to the goods master a batch at a time.
        const size_t first = next;
        // With 500 items, `next` at 400 and room for 200, the batch is 400 to 499. The room must
        // be above zero, or `next` would stand still.
        const size_t end = std::min(items.size(), first + size_t(group.room()));
        requests.clear();
        for (size_t i = first; i < end; ++i) {
            const RestoreItem& item = items[i];
            requests.push_back({item.key, stored(item.backup.price10, item.backupEmpty10),
                                stored(item.backup.price9, item.backupEmpty9)});
        }
        const std::vector<StoreResult> results = m_goods.restoreGroup(requests);
        // Results are matched to items by position alone, so a differing count must stop the run
        // before any is used.
        if (results.size() != requests.size())
            throw AppError(QStringLiteral("商品マスタの更新結果の件数が合いません"));
        // Moves past the whole batch, failed goods included: none is tried a second time.
        next = end;
        for (size_t i = 0; i < results.size(); ++i) {
            const RestoreItem& item = items[first + i];
            group.counted();
            switch (results[i]) {
            case StoreResult::Exchanged: {
                restored.push_back(item);
                const LogOutPut::Lines::Span line =
                    group.lines.add(Cp932::encode(restoredLine(item)), 0);
                // What the plan saw is what gets overwritten. Without it, the backup's prices
                // crosswise stand in, 110 and 100 for a backup of 100 and 110.
                const GoodsPrices before =
                    item.now.value_or(GoodsPrices{item.backup.price9, item.backup.price10});
                // The prices now stored come first and those they replace second, the reverse of
                // the exchange being undone.
                group.records.push_back({item.key, true, item.backup.price10, item.backup.price9,
                                         before.price10, before.price9, line});
                break;
            }
            case StoreResult::NotFound: {
                // The plan's item still carries the prices seen then, so they are cleared in a
                // copy to mark the goods as gone.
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
    }
}

RestoreResult GoodsRestore::apply(const RestoreResult& plan, LogOutPut& log, const QString& folder,
                                  RunRecord* record)
{
    log.Write(QStringLiteral("復元開始     ") + folder, 0);
    RestoreResult result = plan;
    // The plan's other lists carry over and may grow; only this one is refilled, with goods that
    // were really stored.
    result.restored.clear();

    const qint64 total = static_cast<qint64>(plan.restored.size());
    report(Phase::Restoring, 0, total);
    try {
        size_t next = 0;
        StoreGroup::Contents contents; // every group's, in turn
        while (next < plan.restored.size()) {
            std::vector<RestoreItem> restored;
            std::vector<RestoreItem> failed;
            {
                // The inner braces end the group, already committed, before the failed goods are
                // looked up in the same goods master.
                StoreGroup group(m_goods, log, record, caps, contents);
                storeGroup(group, plan.restored, next, restored, failed, result.missing);
                group.commit();
            }
            // Held apart until commit returns, so goods of a group that failed to commit are not
            // listed as restored.
            result.restored.insert(result.restored.end(), restored.begin(), restored.end());
            // Changed since the plan: listed with what it holds now, looked up together.
            std::vector<GoodsKey> keys;
            keys.reserve(failed.size());
            for (const RestoreItem& item : failed)
                keys.push_back(item.key);
            const std::vector<std::optional<GoodsPrices>> now = m_goods.findGroup(keys);
            if (now.size() != failed.size())
                throw AppError(QStringLiteral("商品マスタの検索結果の件数が合いません"));
            for (size_t i = 0; i < failed.size(); ++i) {
                RestoreItem& item = failed[i];
                // A goods may have vanished between the failed store and this lookup; no prices
                // found puts it among the missing.
                item.now = now[i];
                (item.now ? result.changed : result.missing).push_back(item);
            }
            report(Phase::Restoring, static_cast<qint64>(next), total);
        }
    } catch (const AppError& error) {
        // The log gets the cause before the error goes on to the caller, who receives no result in
        // that case.
        log.Write(QStringLiteral("復元中断：") + error.message(), 2);
        throw;
    }

    const auto byCode = [](const RestoreItem& a, const RestoreItem& b) {
        return a.key.orderKey() < b.key.orderKey();
    };
    // Goods added during the stores stand behind the plan's own, so code order must be made again.
    // The restored list needs no sort, as it was filled in the plan's order.
    std::sort(result.changed.begin(), result.changed.end(), byCode);
    std::sort(result.missing.begin(), result.missing.end(), byCode);
    // An error of the run only when goods of that run could not be put back.
    if (result.leftAlone() > 0)
        log.Write(leftAloneLine(result), result.allDone() ? 0 : 2);
    // Written even when the count is 0, so a run that reaches its end closes with this line.
    log.Write(QString::number(result.restored.size()) + QStringLiteral("件復元"), 0);
    return result;
}
