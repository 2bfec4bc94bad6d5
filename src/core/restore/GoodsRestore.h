// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#pragma once

#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "job/ExchangeLine.h"
#include "job/StoreGroup.h"
#include "restore/RecordedRun.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class BackupGoods;
class LogOutPut;
class RunRecord;

struct RestoreItem
{
    QString code;
    QString name;                   // "商品名" as the goods master holds it now, else the backup
    GoodsPrices backup;             // the prices the backup holds, an empty field read as 0
    std::optional<GoodsPrices> now; // the prices the goods master holds; none: missing
    GoodsKey key;                   // where the goods lies (no rowid)
    // The backup's field is empty: it is put back empty.
    bool backupEmpty10 = false;
    bool backupEmpty9 = false;
};

// What a restore finds, or found, of the backup's goods. The run's goods are those its record
// names (RecordedRun); for a backup without a record, the backup's targets (goods the search
// would have marked: a code the search visits, the new-rate price below the previous-rate one,
// by the rule in force) whose "入れ替え" line the run wrote to the log.
struct RestoreResult
{
    std::vector<RestoreItem> restored; // the run's goods holding what it stored: put back
    std::vector<RestoreItem> changed;  // the run's goods changed since in another way: left alone
    std::vector<RestoreItem> missing;  // the run's goods no longer in the goods master
    // Targets of the backup holding its prices exchanged that the run did not exchange (its
    // record, or its lines in the log, do not name them): another run or a person did. Left
    // alone.
    std::vector<RestoreItem> notLogged;
    // Goods the run did not store that hold other prices than the backup's, or have gone: none
    // of that run's doing. Left alone.
    std::vector<RestoreItem> others;
    qint64 unchanged = 0; // hold the backup's prices
    // Goods the run exchanged, as its record (a committed store, or one its prices show) or its
    // "入れ替え" lines say, whether or not they hold what it stored now.
    qint64 exchanged = 0;
    // Where the run's goods were learnt from.
    RecordedRun::Source source = RecordedRun::Source::Record;

    // Every goods of the run that could be put back was.
    bool allDone() const { return changed.empty() && missing.empty(); }
    qint64 leftAlone() const
    {
        return qint64(changed.size() + missing.size() + notLogged.size() + others.size());
    }
};

class GoodsRestore
{
public:
    // `goods` open. `roles`: which field holds the new-rate price, as the search settles it.
    // `run`: what the backup's run changed.
    GoodsRestore(GoodsMaster& goods, BackupGoods& backup, const PriceRoles& roles,
                 const RecordedRun& run);

    // The groups of stores, as large as an exchange's.
    StoreGroup::Caps caps;

    enum class Phase { Reading, Restoring };
    // Called now and then with the goods done and the goods to do in a phase.
    std::function<void(Phase phase, qint64 done, qint64 total)> showProgress;

    // Reads both goods masters in code order and sorts the backup's goods, changing nothing:
    // `restored` holds what a restore would put back. AppError, refusing the backup, when its
    // goods master does not hold, for a goods the run recorded, the prices the record says it
    // held before (or, stored already, after) the run.
    RestoreResult plan();

    // Puts back the prices of plan.restored, one guarded store per goods (it changes only while
    // the record still holds the exchanged prices), committed in groups, and logs it: "復元開始"
    // with `folder`; the "戻し" lines of each group in one write right after its commit (and,
    // when `record` is given, written into that run's record and synced before the commit, so
    // that the restore can be undone and the next start writes what a kill kept out); the goods
    // left alone in one line with their count, at level 2 when goods of the run are among them;
    // "N件復元". Raises AppError when the engine refuses work, after logging why at level 2; the
    // groups committed before stay restored and logged.
    RestoreResult apply(const RestoreResult& plan, LogOutPut& log, const QString& folder,
                        RunRecord* record = nullptr);

    static QString restoredLine(const RestoreItem& item);
    // "戻さず N件（変更あり a、該当なし b、記録なし c、対象外 d）"
    static QString leftAloneLine(const RestoreResult& result);

private:
    void report(Phase phase, qint64 done, qint64 total) const;
    // Stores goods of `items` from `next` on into `group` until it is due; what each goods came
    // to goes into the three lists, the restored ones also into the group's lines and records.
    void storeGroup(StoreGroup& group, const std::vector<RestoreItem>& items, size_t& next,
                    std::vector<RestoreItem>& restored, std::vector<RestoreItem>& failed,
                    std::vector<RestoreItem>& missing);
    // `key`: the goods' code order key.
    bool isTarget(const GoodsRecord& goods, const QByteArray& key) const;
    // The run's "入れ替え" line of a target whose prices the backup holds, as the log stores it.
    QByteArray exchangedMessage(const RestoreItem& item) const;
    // Sorts one goods of the backup (with what the goods master holds now, if anything) into
    // `result`, by the run's record.
    void sortByRecord(RestoreItem& item, bool target, const RecordedRun::Goods* stored,
                      RestoreResult& result) const;
    // ... by the run's lines in the log.
    void sortByLogLines(RestoreItem& item, bool target, RestoreResult& result) const;

    GoodsMaster& m_goods;
    BackupGoods& m_backup;
    PriceRoles m_roles;
    ExchangeLine m_exchangeLine;
    const RecordedRun& m_run;
};
