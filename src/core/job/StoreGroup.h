// The one writer of a run's group of stores, for the exchange, the restore and the log's
// completion: the group's records in the run's record and synced before the goods master
// commits, the commit mark after, the group's lines in the log in one write, and the "logged"
// mark once the log took them all. A group that leaves its scope uncommitted is rolled back.
#pragma once

#include "job/RunRecord.h"
#include "log/LogOutPut.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

class GoodsMaster;

class StoreGroup
{
public:
    // A group ends after `ms` or after `stores` stores, whichever comes first. Time is what bounds
    // a group as a rule: the disk's syncs are paid per group, not per goods, the POS never waits
    // long for the goods master's write lock, and a stop loses one group at most. The count
    // bounds what a group holds until its commit (its lines and records, some 400 bytes a goods):
    // on the 2-core machine of docs/performance.md 100 ms are some 13 000 stores, and groups of
    // more than about 16 000 took the exchange of a million goods past 150 MB.
    // `bytes` bounds what the goods master holds in this process for the open group (the
    // embedded file's cache keeps each page the group changed until its commit): where the
    // targets lie far apart each store changes a page of its own, and a group of 100 ms held
    // some 13 MB at a million goods with 2 % targets; groups of 4 MiB commit as fast.
    // `batch` bounds the stores sent to the goods master in one call (GoodsMaster::exchangeGroup
    // and the like): across a server's line a call costs a round trip, whatever its size.
    struct Caps
    {
        qint64 ms = 100;
        int stores = 16384;
        qint64 bytes = 4 * 1024 * 1024;
        int batch = 1024;
    };

    // What a group logs once it has committed, and what it records before: filled by the caller
    // in the order they are to stand, each record's line a span of `lines`. The caller keeps it
    // across its groups, so that its memory serves them all: nothing of it is allocated a goods.
    struct Contents
    {
        LogOutPut::Lines lines;
        std::vector<RunRecord::Stored> records;
        void clear()
        {
            lines.clear();
            records.clear();
        }
    };

    // Begins the group in `goods` (AppError when the engine refuses) and empties `contents`,
    // which the group then fills. `record` may be null: the group is then only committed and
    // logged.
    StoreGroup(GoodsMaster& goods, LogOutPut& log, RunRecord* record, const Caps& caps,
               Contents& contents);
    ~StoreGroup();
    StoreGroup(const StoreGroup&) = delete;
    StoreGroup& operator=(const StoreGroup&) = delete;

    // The group's lines and records (its Contents).
    LogOutPut::Lines& lines;
    std::vector<RunRecord::Stored>& records;

    // One more store made in the group.
    void counted() { ++m_stores; }
    int stores() const { return m_stores; }
    // How many stores the next call may send: the batch, or what is left of the group's count.
    int room() const { return std::max(1, std::min(m_caps.batch, m_caps.stores - m_stores)); }
    // The group has run its time, holds its count of stores or its bytes.
    bool due() const;
    // The group holds its count of stores (no reading of the clock).
    bool full() const { return m_stores >= m_caps.stores; }

    // Records, commits, marks and logs the group, in that order. AppError when the record cannot
    // take the group or the goods master cannot commit it: nothing of it is then kept or logged.
    void commit();

    // Writes `lines` in one write; true when the log took every one.
    static bool writeLines(LogOutPut& log, const std::vector<LogOutPut::Entry>& lines);
    static bool writeLines(LogOutPut& log, const LogOutPut::Lines& lines);

private:
    GoodsMaster& m_goods;
    LogOutPut& m_log;
    RunRecord* m_record;
    Caps m_caps;
    QElapsedTimer m_since;
    int m_stores = 0;
    bool m_ended = false;
};
