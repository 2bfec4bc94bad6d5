// What the run of one backup changed, as the restore believes it: the run's own record in the
// backup folder, checked to be this installation's and this folder's. A backup made before runs
// kept such a record is read from its older journal, or from the run's lines in the log while its
// start line stands there whole; otherwise it is refused.
#pragma once

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"
#include "restore/BackupFolders.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Installation;

// A backup the restore refuses, and why: its record is not this installation's or this folder's,
// or does not match the backup's goods master, or nothing says what its run changed.
class RefusedBackup : public AppError
{
public:
    explicit RefusedBackup(const QString& reason)
        : AppError(QStringLiteral("このバックアップからは戻せません: ") + reason), m_reason(reason)
    {
    }
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

class RecordedRun
{
public:
    enum class Source {
        Record,     // the run's record, of this installation and this folder
        OldJournal, // the journal of an earlier version: its place is checked, not its owner
        LogLines,   // no record: the run's lines in the log after its whole start line
    };

    // One goods the run stored.
    struct Goods
    {
        QByteArray key; // the code in the goods master's order (GoodsKey::orderKey)
        GoodsPrices after;
        GoodsPrices before;
        bool committed = false; // its group is known to have committed
    };

    // The log's messages, nothing when the log cannot be read; asked for only when a backup has
    // no record (the ring is up to 6 MB).
    using RingReader = std::function<std::optional<QList<QByteArray>>()>;

    // Reads what the run of `folder` changed. RefusedBackup for a record of another folder or
    // another installation, a record that cannot be read, no record and no whole start line of
    // the run in the log.
    static RecordedRun of(const Installation& installation, const BackupFolders::Folder& folder,
                          const RingReader& ring);

    Source source() const { return m_source; }
    // Record, OldJournal: the goods the run stored, in code order, one entry a code.
    const std::vector<Goods>& goods() const { return m_goods; }
    // LogLines: the run's messages as the log stores them.
    const QSet<QByteArray>& lines() const { return m_lines; }

private:
    Source m_source = Source::Record;
    std::vector<Goods> m_goods;
    QSet<QByteArray> m_lines;
};
