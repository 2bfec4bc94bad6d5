// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#pragma once

#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/ExchangeLine.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class BackupGoods;
class ExchangeJournal;
class LogOutPut;

struct RestoreItem
{
    QString code;
    GoodsPrices backup;             // the prices the backup holds, an empty field read as 0
    std::optional<GoodsPrices> now; // the prices the goods master holds; none: missing
    // As GoodsRecord's: the stored bytes and storage class of a code its text cannot address.
    QByteArray codeBytes = {};
    bool codeIsBlob = false;
    // The backup's field is empty: it is put back empty.
    bool backupEmpty10 = false;
    bool backupEmpty9 = false;
};

// What a restore finds, or found, of the backup's goods. The run's targets are the goods of the
// backup that the search would have marked (a code the search visits, the new-rate price below
// the previous-rate one, by the rule in force): only they can have been exchanged by that run.
struct RestoreResult
{
    std::vector<RestoreItem> restored; // targets holding the backup's prices exchanged: put back
    std::vector<RestoreItem> changed;  // targets changed since in another way: left alone
    std::vector<RestoreItem> missing;  // targets no longer in the goods master
    // Targets holding the backup's prices exchanged whose "入れ替え" line the run's lines in the
    // log do not hold: another run or a person exchanged them. Left alone.
    std::vector<RestoreItem> notLogged;
    // Goods that were no target and hold other prices than the backup's, or have gone: none of
    // that run's doing. Left alone.
    std::vector<RestoreItem> others;
    qint64 unchanged = 0; // hold the backup's prices
    // The run's lines were still in the log, and so named what it exchanged.
    bool runLinesKnown = false;

    // Every target of the run that could be put back was.
    bool allDone() const { return changed.empty() && missing.empty(); }
    qint64 leftAlone() const
    {
        return qint64(changed.size() + missing.size() + notLogged.size() + others.size());
    }
};

class GoodsRestore
{
public:
    // A group is committed after this many goods or this much time, whichever comes first.
    static constexpr int kGroupGoods = 5000;
    static constexpr qint64 kGroupMillis = 100;

    // `goods` open. `roles`: which field holds the new-rate price, as the search settles it.
    // `runLines`: the messages the log holds from the exchange run of this backup on (its
    // "バックアップ開始" line and after), or nothing when that line has gone round the log.
    GoodsRestore(GoodsMaster& goods, BackupGoods& backup, const PriceRoles& roles,
                 std::optional<QSet<QByteArray>> runLines);

    enum class Phase { Reading, Restoring };
    // Called now and then with the goods done and the goods to do in a phase.
    std::function<void(Phase phase, qint64 done, qint64 total)> showProgress;

    // Reads both goods masters in code order and sorts the backup's goods, changing nothing:
    // `restored` holds what a restore would put back.
    RestoreResult plan();

    // Puts back the prices of plan.restored, one guarded store per goods (it changes only while
    // the record still holds the exchanged prices), committed in groups, and logs it: "復元開始"
    // with `folder`; the "戻し" lines of each group in one write right after its commit (and,
    // when `journal` is given, written into it and synced before the commit, so that the next
    // start writes them should a kill come between); the goods left alone in one line with
    // their count, at level 2 when targets of the run are among them; "N件復元". Raises AppError
    // when the engine refuses work, after logging why at level 2; the groups committed before stay
    // restored and logged.
    RestoreResult apply(const RestoreResult& plan, LogOutPut& log, const QString& folder,
                        ExchangeJournal* journal = nullptr);

    static QString restoredLine(const RestoreItem& item);
    // "戻さず N件（変更あり a、該当なし b、記録なし c、対象外 d）"
    static QString leftAloneLine(const RestoreResult& result);

private:
    void report(Phase phase, qint64 done, qint64 total) const;
    // Stores one group, writes its journal, commits it; what each goods came to goes into the
    // three lists. The group's number in the journal; 0 when it wrote none.
    int storeGroup(const std::vector<RestoreItem>& items, size_t& next, ExchangeJournal* journal,
                   std::vector<RestoreItem>& restored, std::vector<RestoreItem>& failed,
                   std::vector<RestoreItem>& missing);
    // `key`: the goods' code order key.
    bool isTarget(const GoodsRecord& goods, const QByteArray& key) const;
    // The run's "入れ替え" line of a target whose prices the backup holds, as the log stores it.
    QByteArray exchangedMessage(const RestoreItem& item) const;

    GoodsMaster& m_goods;
    BackupGoods& m_backup;
    PriceRoles m_roles;
    ExchangeLine m_exchangeLine;
    std::optional<QSet<QByteArray>> m_runLines;
};
