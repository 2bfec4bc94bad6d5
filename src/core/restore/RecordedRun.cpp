// What the run of one backup changed, as the restore believes it.
#include "RecordedRun.h"

#include "job/GoodsBackup.h"
#include "job/InstallationIdentity.h"
#include "job/LogCompletion.h"
#include "job/RunRecord.h"
#include "log/LogOutPut.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"
#include "settings/Installation.h"

#include <algorithm>

namespace {

// Throws instead of returning a status, and [[noreturn]] lets the callers go on to use a result
// right after their check. As RefusedBackup is an AppError, a general handler catches it too.
[[noreturn]] void refuse(const QString& reason)
{
    throw RefusedBackup(reason);
}

} // namespace

// Tries the run's record first and turns to the log only when that read succeeds and finds
// nothing. A record that cannot be read or fails a check is refused, so the log never stands in
// for it.
RecordedRun RecordedRun::of(const Installation& installation, const BackupFolders::Folder& folder,
                            const RingReader& ring)
{
    RecordedRun run;
    // The goods are gathered before the header is checked. That is harmless, since a refusal
    // throws and the half-filled run goes with it.
    const Result<std::optional<RunRecord::Header>> read =
        RunRecord::read(folder.path, RunRecord::Which::Any,
                        [&run](const RunRecord::Group& group, RunRecord::Record& record) {
                            // A group noted as logged had committed: its lines follow the commit.
                            run.m_goods.push_back({record.key.orderKey(),
                                                   {record.price10, record.price9},
                                                   {record.before10, record.before9},
                                                   group.committed || group.logged});
                        });
    if (!read)
        refuse(QStringLiteral("入れ替えの記録を読めません: ") + read.error().text());
    if (const std::optional<RunRecord::Header>& header = *read) {
        // Formats below 2 skip both the stamp and the identity check; the source tells the caller
        // that ownership was not verified.
        if (header->format < 2) {
            run.m_source = Source::OldJournal;
        } else {
            // Catches a record that sits in another backup's folder: its prices would not belong
            // to this backup's goods master.
            if (header->stamp != folder.stamp)
                refuse(QStringLiteral("入れ替えの記録は別のバックアップ（%1）のものです")
                           .arg(header->stamp.isEmpty() ? QStringLiteral("不明") : header->stamp));
            const Result<std::optional<QByteArray>> kept =
                InstallationIdentity::read(BackupFolders::root(installation.installDir));
            if (!kept)
                refuse(kept.error().text());
            // Two layers: a failed read was refused above, while an empty optional means the
            // installation has no identity to compare with.
            const std::optional<QByteArray>& ours = *kept;
            if (!ours)
                refuse(QStringLiteral("このインストールには識別子（%1）がなく、"
                                      "入れ替えの記録はほかのインストールのものです")
                           .arg(InstallationIdentity::kFileName));
            if (header->identity != *ours)
                refuse(QStringLiteral("入れ替えの記録はほかのインストールのものです"
                                      "（識別子 %1、このインストールは %2）")
                           .arg(QString::fromLatin1(header->identity), QString::fromLatin1(*ours)));
        }
        // One entry a code, the last stored winning; in code order, as the walks go.
        std::stable_sort(run.m_goods.begin(), run.m_goods.end(),
                         [](const Goods& a, const Goods& b) { return a.key < b.key; });
        // Runs backwards so that the last stored entry of a code survives, which needs the stable
        // sort above. With A1, B1, B2 the reverse walk keeps B2 and A1, packed at the back;
        // last.base() then points at A1 and the erase drops the one slot before it.
        const auto last =
            std::unique(run.m_goods.rbegin(), run.m_goods.rend(),
                        [](const Goods& a, const Goods& b) { return a.key == b.key; });
        run.m_goods.erase(run.m_goods.begin(), last.base());
        return run;
    }
    // A backup of a version that kept no record: the run's lines in the log say what it did,
    // while its start line stands there whole.
    run.m_source = Source::LogLines;
    const QString started = GoodsBackup::folderFor(installation.installDir, folder.stamp);
    const QByteArray startLine = Cp932::encode(GoodsBackup::startLine(started));
    // Compares the line with the form the log would store. If they differ the line was cut and
    // can't identify the run, so this is refused before the log is read.
    if (LogOutPut::storedMessage(startLine) != startLine)
        refuse(QStringLiteral("入れ替えの記録（%1）がなく、ログのその入れ替えの開始の行は"
                              "インストールフォルダのパスが長いため切れていて、どの商品を"
                              "入れ替えたかわかりません")
                   .arg(RunRecord::kFileName));
    // An unreadable log and a log without the start line both end as an empty optional and get the
    // same refusal.
    const std::optional<QList<QByteArray>> messages = ring();
    std::optional<QSet<QByteArray>> lines =
        messages ? LogCompletion::linesOfRun(*messages, started) : std::nullopt;
    if (!lines)
        refuse(QStringLiteral("入れ替えの記録（%1）がなく、ログにもその入れ替えの開始の行が"
                              "もう残っていないため、どの商品を入れ替えたかわかりません")
                   .arg(RunRecord::kFileName));
    run.m_lines = std::move(*lines);
    return run;
}
