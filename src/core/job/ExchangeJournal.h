// The exchange run's journal, "trelvanik.journal" in the run's backup folder: the "入れ替え"
// lines of each group of stores, written and synced before the group commits, so that lines
// a kill kept from the log can be written at the next start (LogCompletion).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class ExchangeJournal
{
public:
    static inline const QString kFileName = QStringLiteral("trelvanik.journal");
    // What the journal is renamed to once every line it holds stands in the log.
    static inline const QString kDoneFileName = QStringLiteral("trelvanik.journal.done");

    // One "入れ替え" line of a group and what the goods master holds once the group commits.
    struct Record
    {
        QByteArray codeBytes;     // the code as stored: its UTF-8, or the raw bytes
        bool rawBytes = false;    // the code is no valid text; addressed by its bytes
        bool codeIsBlob = false;  // ... and stored as a blob (else as text)
        bool newIsPrice10 = true; // the new-rate field is "金額１０" (else "金額９")
        qint32 price10 = 0;       // "金額１０" as the exchange stores it
        qint32 price9 = 0;        // "金額９" as the exchange stores it
        QByteArray line;          // the log line, CP932

        bool operator==(const Record&) const = default;
    };

    // Creates the journal in `backupFolder` (installDir + "/PendrikBAK/" + stamp), a file new
    // there, opened relative to the folder without following a link (nor to "PendrikBAK" or the
    // folder themselves), and syncs the folder. AppError naming the file and the system's reason
    // when it cannot: a run whose lines could be lost does not start changing prices.
    explicit ExchangeJournal(const QString& backupFolder);
    ~ExchangeJournal();
    ExchangeJournal(const ExchangeJournal&) = delete;
    ExchangeJournal& operator=(const ExchangeJournal&) = delete;

    // Appends the group's records and its end marker and waits until they are on the disk
    // (fdatasync): called before the group commits. The group's number; AppError when the
    // journal cannot take them (the group must then not commit).
    int writeGroup(const std::vector<Record>& records);
    // Notes that group `group`'s lines are in the log. No sync: a note lost to a crash only
    // makes the next start look the group's lines up in the log. Never raises.
    void markLogged(int group);
    // Renames the journal to "trelvanik.journal.done": its lines all stand in the log. False when
    // the rename failed (the next start then looks at the journal again).
    bool complete();

    // The records of the groups in the journal of `backupFolder` that ended (their end marker
    // is there) and were not noted as logged, in journal order. A torn or broken tail is
    // ignored: a group whose end marker did not reach the disk never committed. Nothing when
    // the folder holds no journal or it cannot be read; `why` then says why (empty when there
    // is simply none).
    static std::optional<std::vector<Record>> unlogged(const QString& backupFolder,
                                                       QString* why = nullptr);
    // Marks the journal of `backupFolder` complete (the same rename). False when it failed.
    static bool complete(const QString& backupFolder);

private:
    QString m_path;
    int m_folder = -1;
    int m_fd = -1;
    int m_groups = 0;
};
