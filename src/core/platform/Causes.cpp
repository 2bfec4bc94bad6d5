// Causes told in Japanese, with the original text kept after them.
#include "Causes.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Causes {

// Joins the two texts for all the of... functions below. The original is trimmed first, so a
// message ending in a line break still closes its parenthesis on the same line; line breaks inside
// it stay.
QString withOriginal(const QString& sentence, const QString& original)
{
    const QString kept = original.trimmed();
    // An original that is blank, or that repeats the sentence word for word, adds nothing, so no
    // empty or doubled parentheses appear.
    if (kept.isEmpty() || kept == sentence)
        return sentence;
    return sentence + QStringLiteral("（") + kept + QStringLiteral("）");
}

// Gives the sentence alone; ofErrno adds the system's own words. Several values may share a
// sentence, as EACCES and EPERM do, and the original text then tells them apart.
QString sentenceOfErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("アクセス権がありません");
    case ENOENT:
        return QStringLiteral("ファイルまたはフォルダがありません");
    case ENOSPC:
        return QStringLiteral("ディスクの空きがありません");
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限を超えています");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    case EROFS:
        return QStringLiteral("読み取り専用のファイルシステムです");
    case EIO:
        return QStringLiteral("ディスクの読み書きに失敗しました");
    case EEXIST:
        return QStringLiteral("同じ名前のものが既にあります");
    case EISDIR:
        return QStringLiteral("ファイルではなくフォルダです");
    case ENOTDIR:
        return QStringLiteral("途中の名前がフォルダではありません");
    case ELOOP:
        return QStringLiteral("シンボリックリンクはたどりません");
    case ENAMETOOLONG:
        return QStringLiteral("パスが長すぎます");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("開いているファイルが多すぎます");
    case ENOMEM:
        return QStringLiteral("メモリが足りません");
    case EAGAIN:
        return QStringLiteral("他のプログラムが使用中です");
    case EBUSY:
        return QStringLiteral("使用中です");
    case EINVAL:
        return QStringLiteral("この操作には使えません");
    case EBADF:
        return QStringLiteral("ファイルが開かれていません");
    case ENOTEMPTY:
        return QStringLiteral("フォルダが空ではありません");
    case EXDEV:
        return QStringLiteral("別のファイルシステムへは移せません");
    case ENOLCK:
        return QStringLiteral("ロックが使えません");
    case ETIMEDOUT:
        return QStringLiteral("応答がないまま時間切れになりました");
    case ECONNREFUSED:
        return QStringLiteral("接続を拒否されました");
    case ESTALE:
        return QStringLiteral("ネットワーク上のファイルが無効になりました");
    case EINTR:
        return QStringLiteral("処理が中断されました");
    // The number stays in the sentence because no wording of ours covers it: on Linux 71 gives
    // "システムエラー 71", and ofErrno adds strerror's text after it.
    default:
        return QStringLiteral("システムエラー %1").arg(error);
    }
}

// Takes the value as an argument and does not read errno, so a caller that has cleaning up to do
// must save errno first: a close() in between may change it. strerror's buffer may be reused by a
// later call, so its text is copied into a QString at once.
QString ofErrno(int error)
{
    return withOriginal(sentenceOfErrno(error), QString::fromLocal8Bit(std::strerror(error)));
}

// An extended code carries its primary code in the low byte, so masking maps a whole family to one
// sentence: 2067 (a UNIQUE violation) is 8 * 256 + 19, and 19 gives the constraint sentence.
QString sentenceOfSqlite(int code)
{
    // SQLite's primary result codes, by number (they are part of the engine's stable API).
    switch (code & 0xff) {
    // SQLITE_OK, which is no failure; it has its own case so that it does not fall to the general
    // error sentence at the end.
    case 0:
        return QStringLiteral("正常に終わりました");
    case 2: // SQLITE_INTERNAL
        return QStringLiteral("データベースエンジンの内部エラーです");
    case 3: // SQLITE_PERM
        return QStringLiteral("ファイルへのアクセスが許可されていません");
    case 4: // SQLITE_ABORT
        return QStringLiteral("処理が取り消されました");
    case 5: // SQLITE_BUSY
        return QStringLiteral("他のプログラムが使用中でロックされています");
    case 6: // SQLITE_LOCKED
        return QStringLiteral("表がロックされています");
    case 7: // SQLITE_NOMEM
        return QStringLiteral("メモリが足りません");
    case 8: // SQLITE_READONLY
        return QStringLiteral("書き込めません（読み取り専用）");
    case 9: // SQLITE_INTERRUPT
        return QStringLiteral("処理が中断されました");
    case 10: // SQLITE_IOERR
        return QStringLiteral("ディスクの読み書きに失敗しました");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("データベースファイルが壊れています");
    case 13: // SQLITE_FULL
        return QStringLiteral("ディスクの空きがありません");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("データベースファイルを開けません");
    case 15: // SQLITE_PROTOCOL
        return QStringLiteral("ファイルのロックの手順に失敗しました");
    case 17: // SQLITE_SCHEMA
        return QStringLiteral("データベースの構造が変わりました");
    case 18: // SQLITE_TOOBIG
        return QStringLiteral("データが大きすぎます");
    case 19: // SQLITE_CONSTRAINT
        return QStringLiteral("制約に違反しています");
    case 20: // SQLITE_MISMATCH
        return QStringLiteral("データの型が合いません");
    case 21: // SQLITE_MISUSE
        return QStringLiteral("データベースの使い方が誤っています");
    case 22: // SQLITE_NOLFS
        return QStringLiteral("大きなファイルが使えません");
    case 23: // SQLITE_AUTH
        return QStringLiteral("許可されていません");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("データベースファイルではありません");
    default: // SQLITE_ERROR and the rest
        return QStringLiteral("データベースのエラーです");
    }
}

QString ofSqlite(int code, const QString& engineText)
{
    return withOriginal(sentenceOfSqlite(code), engineText);
}

// Looks for the exact state first and for its class second, so a specific sentence wins over the
// general one: "42P01" names the missing table, while "42601" is not in the first table and gets
// the sentence of class "42".
QString sentenceOfSqlState(const QString& sqlState)
{
    // States told apart from the rest of their class.
    static const struct
    {
        const char* state;
        const char* sentence;
    } own[] = {
        {"55P03", "他の接続がロックしているため待ちきれませんでした"},
        {"40P01", "他の接続とのデッドロックのため中止されました"},
        {"40001", "他の接続の変更と重なったため中止されました"},
        {"42501", "権限がありません"},
        {"42P01", "表がありません"},
        {"42703", "列がありません"},
        {"25006", "サーバーは読み取り専用です（スタンバイ）"},
        {"57014", "処理が取り消されました"},
        {"57P01", "サーバーが管理者により停止されました"},
        {"57P03", "サーバーは今は接続を受け付けていません"},
        {"53100", "サーバーのディスクの空きがありません"},
        {"53200", "サーバーのメモリが足りません"},
        {"53300", "サーバーの接続数が上限に達しています"},
        {"3D000", "データベースがありません"},
        {"28P01", "パスワードが違います"},
        {"22003", "数値が範囲を超えています"},
    };
    // The states are plain ASCII and compared as Latin-1, case included; the sentences hold
    // Japanese and have to be decoded as UTF-8.
    for (const auto& entry : own) {
        if (sqlState == QLatin1String(entry.state))
            return QString::fromUtf8(entry.sentence);
    }
    static const struct
    {
        const char* sqlClass;
        const char* sentence;
    } classes[] = {
        {"08", "サーバーとの接続に失敗しました"},
        {"0A", "サーバーがこの機能に対応していません"},
        {"22", "データの値が正しくありません"},
        {"23", "制約に違反しています"},
        {"25", "トランザクションの状態が正しくありません"},
        {"28", "認証に失敗しました"},
        {"3D", "データベースがありません"},
        {"3F", "スキーマがありません"},
        {"40", "トランザクションが中止されました"},
        {"42", "SQL の構文またはアクセス権のエラーです"},
        {"53", "サーバーの資源が足りません"},
        {"54", "サーバーの上限を超えました"},
        {"55", "対象が使える状態にありません"},
        {"57", "管理者の操作により中止されました"},
        {"58", "サーバーのシステムエラーです"},
        {"F0", "サーバーの設定ファイルのエラーです"},
        {"P0", "サーバーの手続きのエラーです"},
        {"XX", "サーバーの内部エラーです"},
    };
    // left(2) gives whatever is there when the state is shorter, so an empty state matches no
    // class and ends at the general server sentence.
    const QString sqlClass = sqlState.left(2);
    for (const auto& entry : classes) {
        if (sqlClass == QLatin1String(entry.sqlClass))
            return QString::fromUtf8(entry.sentence);
    }
    return QStringLiteral("サーバーのエラーです");
}

QString ofSqlState(const QString& sqlState, const QString& serverText)
{
    return withOriginal(sentenceOfSqlState(sqlState), serverText);
}

// Searches for English phrases, ignoring case. A text with none of them, an empty one included, is
// Other, so ofConnectFailure still shows the original after a general sentence.
ConnectFailure classifyConnectFailure(const QString& text)
{
    const auto has = [&text](const char* part) {
        return text.contains(QLatin1String(part), Qt::CaseInsensitive);
    };
    // The order matters: a message may hold several (a refused host, then a timed-out one);
    // the last host's failure comes last, the first matching kind here is the most telling.
    if (has("no password supplied") || has("password is required"))
        return ConnectFailure::NoPassword;
    // Has to come before the TLS test: a refusal such as "no pg_hba.conf entry for host ..., SSL
    // off" also contains "SSL" and would be put down to encryption.
    if (has("password authentication failed") || has("authentication failed") ||
        has("no pg_hba.conf entry"))
        return ConnectFailure::Authentication;
    // Both parts are needed, since a missing role is reported with "does not exist" too.
    if (has("does not exist") && has("database"))
        return ConnectFailure::NoDatabase;
    if (has("too many clients") || has("no more connections allowed") ||
        has("remaining connection slots"))
        return ConnectFailure::TooManyClients;
    if (has("definition of service") || has("service file"))
        return ConnectFailure::ServiceFile;
    if (has("read-only") || has("is in hot standby") || has("session is read-only") ||
        has("server is in hot standby mode"))
        return ConnectFailure::ReadOnlyServer;
    if (has("SSL") || has("certificate") || has("GSSAPI"))
        return ConnectFailure::Tls;
    if (has("could not translate host name") || has("Name or service not known") ||
        has("Temporary failure in name resolution"))
        return ConnectFailure::UnknownHost;
    // Tested before the phrases of NoServer because "could not connect" there is broad: "could not
    // connect to server: Connection timed out" holds both and counts as TimedOut.
    if (has("timeout expired") || has("timed out"))
        return ConnectFailure::TimedOut;
    if (has("Connection refused") || has("No such file or directory") || has("could not connect") ||
        has("No route to host") || has("Network is unreachable") ||
        has("server closed the connection"))
        return ConnectFailure::NoServer;
    return ConnectFailure::Other;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a sentence. Other leaves the switch for the general sentence at the end.
QString sentenceOfConnectFailure(ConnectFailure failure)
{
    switch (failure) {
    case ConnectFailure::NoServer:
        return QStringLiteral(
            "サーバーに接続できません（サーバーが動いていないか、宛先が違います）");
    case ConnectFailure::UnknownHost:
        return QStringLiteral("サーバーの名前が見つかりません");
    case ConnectFailure::TimedOut:
        return QStringLiteral("サーバーが時間内に応答しませんでした");
    case ConnectFailure::NoPassword:
        return QStringLiteral("パスワードが見つかりません（パスワードファイルを確認してください）");
    case ConnectFailure::Authentication:
        return QStringLiteral("サーバーに認証を拒否されました（ユーザー名かパスワードが違います）");
    case ConnectFailure::NoDatabase:
        return QStringLiteral("データベースがありません");
    case ConnectFailure::TooManyClients:
        return QStringLiteral("サーバーの接続数が上限に達しています");
    case ConnectFailure::Tls:
        return QStringLiteral("暗号化された接続を確立できません（証明書を確認してください）");
    case ConnectFailure::ReadOnlyServer:
        return QStringLiteral("書き込みのできるサーバーが見つかりません");
    case ConnectFailure::ServiceFile:
        return QStringLiteral("接続サービスの定義が見つかりません");
    case ConnectFailure::Other:
        break;
    }
    return QStringLiteral("サーバーに接続できません");
}

// The same text serves twice: it decides the kind, then follows the sentence whole, so a message
// about several hosts keeps each host's reason.
QString ofConnectFailure(const QString& libpqText)
{
    return withOriginal(sentenceOfConnectFailure(classifyConnectFailure(libpqText)), libpqText);
}

// The first source that is not empty wins, and whether the file exists is not checked here. A path
// from the connection is returned as written, with no "~" expanded.
QString passwordFilePath(const QString& passfile)
{
    if (!passfile.isEmpty())
        return passfile;
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so both
    // go on to the home folder. The value is bytes in the file system's encoding, hence
    // decodeName.
    const QByteArray fromEnvironment = qgetenv("PGPASSFILE");
    if (!fromEnvironment.isEmpty())
        return QFile::decodeName(fromEnvironment);
    return QDir::homePath() + QStringLiteral("/.pgpass");
}

// Reports the first problem found, the file's kind before its rights: a device such as /dev/null
// is called a device, not a file with rights too wide.
QString passwordFileProblem(const QString& path)
{
    struct stat status
    {
    };
    // Any failure of stat, not just a missing file, counts as no problem to report. stat follows
    // symbolic links, so a link is judged by the file it leads to.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path itself is
    // not taken for a place to fill.
    if (!S_ISREG(status.st_mode))
        return QStringLiteral(
                   "パスワードファイル %1 は通常のファイルではないため使われません（%2）")
            .arg(path, notRegularFile(status.st_mode));
    // Any single right for group or others is enough: 0640 leaves 0040 after the mask and is
    // reported, while 0600 and 0700 leave 0.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("パスワードファイル %1 は所有者以外も読み書きできるため使われません"
                              "（権限を 0600 にしてください: chmod 600 %1）")
            .arg(path);
    return {};
}

// One backslash anywhere marks the path as Windows style: "C:\VORDA\DATA/x" becomes
// "C:\VORDA\DATA\x", and "/var/x" comes back as it is. The result is for display, not for opening
// files.
QString shownPath(const QString& path)
{
    if (!path.contains(QLatin1Char('\\')))
        return path;
    QString shown = path;
    return shown.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Expects a mode already found not to be regular, as passwordFileProblem makes sure: a regular
// file's mode would fall through to the last sentence and be called not regular.
QString notRegularFile(mode_t mode)
{
    // Matches only a mode taken with lstat, because stat reports the link's target instead.
    if (S_ISLNK(mode))
        return QStringLiteral("シンボリックリンクです（たどりません）");
    if (S_ISDIR(mode))
        return QStringLiteral("ファイルではなくフォルダです");
    if (S_ISFIFO(mode))
        return QStringLiteral("ファイルではなく FIFO です");
    if (S_ISSOCK(mode))
        return QStringLiteral("ファイルではなくソケットです");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("ファイルではなくデバイスです");
    return QStringLiteral("通常のファイルではありません");
}

} // namespace Causes
