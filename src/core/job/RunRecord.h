// The run's own record, "trelvanik.journal" in the backup folder of an exchange or restore run:
// which installation and backup it belongs to, and every goods each group stored (the code as
// stored, the prices before and after, its log line), the group's records synced before it
// commits and a mark after. It is what the restore believes of a run, and what the next start
// writes the log's lines from when a kill kept them out. The ring log is no such record: it
// cuts a message at 94 bytes and forgets after 50000 entries.
#pragma once

#include "goods/GoodsKey.h"
#include "log/LogOutPut.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class RunRecord
{
public:
    static inline const QString kFileName = QStringLiteral("trelvanik.journal");
    // What the record is renamed to once every line it holds stands in the log: kept, it is
    // still the run's record.
    static inline const QString kDoneFileName = QStringLiteral("trelvanik.journal.done");

    // One goods a group stored, and the log line that says so.
    struct Record
    {
        GoodsKey key;             // the code as stored (no rowid kept)
        bool newIsPrice10 = true; // the new-rate field is "金額１０" (else "金額９")
        qint32 price10 = 0;       // "金額１０" once the group commits
        qint32 price9 = 0;        // "金額９" once the group commits
        qint32 before10 = 0;      // "金額１０" before the store, an empty field as 0
        qint32 before9 = 0;       // "金額９" before the store
        QByteArray line;          // the log line, CP932

        bool operator==(const Record&) const = default;
    };

    // One goods a group stored, as the group's writer keeps it until the group is written: its
    // log line is the span `line` of the group's lines (LogOutPut::Lines), not a copy of it.
    struct Stored
    {
        GoodsKey key;
        bool newIsPrice10 = true;
        qint32 price10 = 0;
        qint32 price9 = 0;
        qint32 before10 = 0;
        qint32 before9 = 0;
        LogOutPut::Lines::Span line;
        // The line is the exchange's own for these prices (ExchangeLine with the fields this
        // record names, the new-rate field holding price10 or price9 as it says): the record
        // then names it instead of holding it, a quarter of its size, and the reading makes it
        // again.
        bool exchangeLine = false;
    };

    // Whose run the record is: the installation's identity and the backup's stamp. Records
    // written before the record said so (format 1) have neither. Format 3 may name an
    // exchange's line instead of holding it; format 2 holds every line.
    struct Header
    {
        int format = 3;
        QByteArray identity;
        QString stamp;
    };

    // A group that ended (its records and end mark reached the disk before its commit).
    struct Group
    {
        int number = 0;
        bool committed = false; // its commit mark is there; without it, unknown
        bool logged = false;    // its lines stood in the log
    };

    // Writes a new record's header into the folder open as `folder` (a backup being made, shown
    // as `shownFolder`), synced: a file new there, never through a link. A FileSystem error
    // ("file: reason") when it cannot.
    static Result<void> create(int folder, const QString& shownFolder, const QString& stamp,
                               const QByteArray& identity);
    // The same for the folder at `backupFolder` (installDir + "/PendrikBAK/" + stamp).
    static Result<void> create(const QString& backupFolder, const QString& stamp,
                               const QByteArray& identity);

    // Opens the record that the backup into `backupFolder` made, to add the run's groups; the
    // folder and the file are opened without following a link. AppError naming the file and
    // the system's reason when it cannot: a run whose record could be lost changes no price.
    explicit RunRecord(const QString& backupFolder);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Appends the group's records and its end mark and waits until they are on the disk
    // (fdatasync): called before the group commits. The group's number; AppError when the
    // record cannot take them (the group must then not commit).
    int writeGroup(const std::vector<Record>& records);
    // The same for records whose lines lie in `lines` (LogOutPut::Lines::text()). Each record
    // reads as writeGroup() of the same records with their lines would write it.
    int writeGroup(const std::vector<Stored>& stored, QByteArrayView lines);
    // Notes that group `group` committed. No sync: a mark lost to a crash leaves the group to
    // be settled against the goods master, as a kill between the commit and the mark does.
    void markCommitted(int group);
    // Notes that group `group`'s lines are in the log. No sync either. Never raises.
    void markLogged(int group);
    // Renames the record to "trelvanik.journal.done": its lines all stand in the log. False when
    // the rename failed (the next start then looks at it again).
    bool complete();

    using Visitor = std::function<void(const Group& group, Record& record)>;
    enum class Which {
        Any,       // the unfinished record, else the done one
        Unfinished // only a record whose lines may be missing from the log
    };
    // Reads the record of `backupFolder`: its header, then each record of each group that ended,
    // with that group's marks, in the order written. A torn or broken tail is ignored: a group
    // whose end mark did not reach the disk never committed. Nothing when the folder holds no
    // record; a file-system Error when it cannot be read or is no record.
    static Result<std::optional<Header>> read(const QString& backupFolder, Which which,
                                              const Visitor& visit);
    // The records of the unfinished record's groups not noted as logged, in order (none when
    // there is no unfinished record); the Error of read().
    static Result<std::vector<Record>> unlogged(const QString& backupFolder);
    // Marks the record of `backupFolder` complete (the same rename). False when it failed.
    static bool complete(const QString& backupFolder);

private:
    template <typename Item, typename Append>
    int writeRecords(const std::vector<Item>& items, const Append& append);

    QString m_path;
    QByteArray m_stretch; // what writeGroup writes at a time, its memory kept
    int m_folder = -1;
    int m_fd = -1;
    int m_groups = 0;
};
