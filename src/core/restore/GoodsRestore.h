// Puts back the prices that one exchange run changed, from that run's backup, and nothing else.
#pragma once

#include "goods/GoodsMaster.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class BackupGoods;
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

// What a restore finds, or found: every goods of the backup in one of four kinds.
struct RestoreResult
{
    std::vector<RestoreItem> restored; // held the backup's prices exchanged: put back
    std::vector<RestoreItem> changed;  // changed since in another way: left alone
    std::vector<RestoreItem> missing;  // no longer in the goods master
    qint64 unchanged = 0;              // already hold the backup's prices
    bool allDone() const { return changed.empty() && missing.empty(); }
};

class GoodsRestore
{
public:
    // A group is committed after this many goods or this much time, whichever comes first.
    static constexpr int kGroupGoods = 5000;
    static constexpr qint64 kGroupMillis = 100;

    // `goods` open.
    GoodsRestore(GoodsMaster& goods, BackupGoods& backup);

    enum class Phase { Reading, Restoring };
    // Called now and then with the goods done and the goods to do in a phase.
    std::function<void(Phase phase, qint64 done, qint64 total)> showProgress;

    // Reads both goods masters in code order and sorts the backup's goods, changing nothing:
    // `restored` holds what a restore would put back.
    RestoreResult plan();

    // Puts back the prices of plan.restored, one guarded store per goods (it changes only while
    // the record still holds the exchanged prices), committed in groups, and logs it: "復元開始"
    // with `folder`, the lines of each group ("商品コード：X     金額１０：a     金額９：b 戻し")
    // once it is committed, the goods left alone at level 2 (those the plan found and those
    // changed or removed since), and "N件復元". Raises AppError when the engine refuses work,
    // after logging why at level 2; the groups committed before stay restored and logged.
    RestoreResult apply(const RestoreResult& plan, LogOutPut& log, const QString& folder);

    static QString restoredLine(const RestoreItem& item);
    static QString changedLine(const RestoreItem& item);
    static QString missingLine(const RestoreItem& item);

private:
    void report(Phase phase, qint64 done, qint64 total) const;
    // Stores one group, commits it; what each goods came to goes into the three lists.
    void storeGroup(const std::vector<RestoreItem>& items, size_t& next,
                    std::vector<RestoreItem>& restored, std::vector<RestoreItem>& failed,
                    std::vector<RestoreItem>& missing);

    GoodsMaster& m_goods;
    BackupGoods& m_backup;
};
