// Causes told in Japanese with the original text kept after them: the system's reasons,
// SQLite's result codes, a server's SQLSTATE classes, libpq's connection failures, and a
// password file libpq would pass over.
#include "platform/Causes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Feeds raw error numbers, SQLite codes, SQLSTATEs and libpq messages to Causes and compares the
// Japanese text that comes back. Most tests run over a table in which a row pairs an input with
// its expected sentence or kind, and the loop appends the original text in full-width brackets （ ）
// before comparing, so a new cause needs little more than a new row. SCOPED_TRACE names the
// failing row, as the rows of a table share the same checks. No database or server is needed; only
// the password-file test touches the disk, in a temporary folder.
TEST(Causes, SystemReasonsAreJapaneseWithTheSystemsTextAfter)
{
    // EHOSTDOWN stands for an error without a sentence of its own: it gets システムエラー and its number.
    // The 112 is that constant's value on common Linux systems, so the row depends on the
    // platform.
    const struct
    {
        int error;
        const char* sentence;
    } cases[] = {
        {EACCES, "アクセス権がありません"},
        {ENOSPC, "ディスクの空きがありません"},
        {EFBIG, "ファイルが大きすぎます"},
        {EROFS, "読み取り専用のファイルシステムです"},
        {EIO, "ディスクの読み書きに失敗しました"},
        {ENOENT, "ファイルまたはフォルダがありません"},
        {EDQUOT, "ディスクの使用量の上限を超えています"},
        {EISDIR, "ファイルではなくフォルダです"},
        {ELOOP, "シンボリックリンクはたどりません"},
        {EAGAIN, "他のプログラムが使用中です"},
        {EHOSTDOWN, "システムエラー 112"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The system's text follows the locale, so it is asked for at run time instead of being
        // written into the table. Converting to QString copies it at once, which matters because a
        // later strerror call may overwrite the buffer it returned.
        const QString system = QString::fromLocal8Bit(std::strerror(c.error));
        EXPECT_EQ(Causes::ofErrno(c.error), QString::fromUtf8(c.sentence) + QStringLiteral("（") +
                                                system + QStringLiteral("）"));
    }
}

// An extended SQLite code keeps its primary code in the low byte: 517 is 2 * 256 + 5 and must read
// like 5, 1032 is 4 * 256 + 8 and reads like 8, and 266 is 256 + 10 and reads like 10.
TEST(Causes, SqliteCodesAreToldByTheirPrimaryCode)
{
    const struct
    {
        int code;
        const char* sentence;
    } cases[] = {
        {5, "他のプログラムが使用中でロックされています"},   // SQLITE_BUSY
        {517, "他のプログラムが使用中でロックされています"}, // SQLITE_BUSY_SNAPSHOT
        {8, "書き込めません（読み取り専用）"},               // SQLITE_READONLY
        {1032, "書き込めません（読み取り専用）"},            // SQLITE_READONLY_DBMOVED
        {9, "処理が中断されました"},                         // SQLITE_INTERRUPT
        {10, "ディスクの読み書きに失敗しました"},            // SQLITE_IOERR
        {266, "ディスクの読み書きに失敗しました"},           // SQLITE_IOERR_READ
        {11, "データベースファイルが壊れています"},          // SQLITE_CORRUPT
        {13, "ディスクの空きがありません"},                  // SQLITE_FULL
        {14, "データベースファイルを開けません"},            // SQLITE_CANTOPEN
        {26, "データベースファイルではありません"},          // SQLITE_NOTADB
        {1, "データベースのエラーです"},                     // SQLITE_ERROR
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Causes::ofSqlite(c.code, QStringLiteral("engine text")),
                  QString::fromUtf8(c.sentence) + QStringLiteral("（engine text）"));
    }
}

TEST(Causes, ServerStatesAreToldByStateOrClass)
{
    // Some rows share their first two characters, the class, and still need different sentences:
    // 53100 is a full disk while 53000 is a general lack of resources, and 42501 and 42P01 differ
    // in the same way. The full state therefore has to be tried before its class. HV000 shows the
    // general sentence for a state that has none of its own.
    const struct
    {
        const char* state;
        const char* sentence;
    } cases[] = {
        {"55P03", "他の接続がロックしているため待ちきれませんでした"},
        {"40P01", "他の接続とのデッドロックのため中止されました"},
        {"42501", "権限がありません"},
        {"42P01", "表がありません"},
        {"25006", "サーバーは読み取り専用です（スタンバイ）"},
        {"57014", "処理が取り消されました"},
        {"57P01", "サーバーが管理者により停止されました"},
        {"08006", "サーバーとの接続に失敗しました"},
        {"53100", "サーバーのディスクの空きがありません"},
        {"53000", "サーバーの資源が足りません"},
        {"22P02", "データの値が正しくありません"},
        {"XX000", "サーバーの内部エラーです"},
        {"HV000", "サーバーのエラーです"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The message goes in with a blank at its end and is expected without it, so the closing
        // bracket follows the text directly.
        EXPECT_EQ(Causes::ofSqlState(QString::fromLatin1(c.state), QStringLiteral("ERROR: x ")),
                  QString::fromUtf8(c.sentence) + QStringLiteral("（ERROR: x）"));
    }
}

TEST(Causes, ConnectionFailuresAreToldByWhatFailed)
{
    using F = Causes::ConnectFailure;
    // Many rows begin with the same words, "connection to server at", so the kind has to come from
    // what stands after "failed:". The certificate and read-only rows carry no FATAL, and the
    // socket row reports a missing file although it means that no server is there.
    const struct
    {
        const char* libpq;
        F failure;
    } cases[] = {
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the "
         "server running on that host and accepting TCP/IP connections?",
         F::NoServer},
        {"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file "
         "or directory",
         F::NoServer},
        {"could not translate host name \"hq\" to address: Name or service not known",
         F::UnknownHost},
        {"connection to server at \"10.0.0.9\", port 5432 failed: timeout expired", F::TimedOut},
        {"connection to server at \"hq\" (10.0.0.9), port 5432 failed: fe_sendauth: no password "
         "supplied",
         F::NoPassword},
        {"connection to server at \"hq\", port 5432 failed: FATAL:  password authentication "
         "failed for user \"trelvanik\"",
         F::Authentication},
        {"connection to server at \"hq\", port 5432 failed: FATAL:  database \"pos\" does not "
         "exist",
         F::NoDatabase},
        {"connection to server at \"hq\", port 6432 failed: FATAL:  sorry, too many clients "
         "already",
         F::TooManyClients},
        {"connection to server at \"hq\", port 5432 failed: server certificate for \"hq\" does "
         "not match host name",
         F::Tls},
        {"connection to server at \"db2\", port 5432 failed: session is read-only",
         F::ReadOnlyServer},
        {"definition of service \"pos\" not found", F::ServiceFile},
        {"something else entirely", F::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libpq);
        const QString text = QString::fromUtf8(c.libpq);
        // The expected sentence is taken from sentenceOfConnectFailure, so these checks fix the
        // kind and the way the parts are joined, not the Japanese wording. The message is kept
        // whole, including the line break and tab inside the first row.
        EXPECT_EQ(Causes::classifyConnectFailure(text), c.failure);
        EXPECT_EQ(Causes::ofConnectFailure(text), Causes::sentenceOfConnectFailure(c.failure) +
                                                      QStringLiteral("（") + text +
                                                      QStringLiteral("）"));
    }
}

// libpq ignores a password file that group or others have access to, and the login then fails as
// if no password had been stored. This is why the mode of the file is worth a message of its own.
TEST(Causes, APasswordFileOthersMayReadIsSaidAndAMissingOrPrivateOneIsNot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".pgpass"));
    // This has to run before the file is created below, as it checks the path while nothing is
    // there.
    EXPECT_EQ(Causes::passwordFileProblem(path), QString()) << "a missing file is no problem";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hq:5432:pos:trelvanik:secret\n");
    file.close();
    // A problem is any permission bit for group or others: 0640 & 0077 leaves 040, while 0600 and
    // 0400 leave 0. That the owner cannot write a 0400 file does not matter.
    const struct
    {
        mode_t mode;
        bool problem;
    } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0660, true}};
    for (const auto& c : cases) {
        // The trace shows the mode in decimal, so a failure at 0640 reads 416.
        SCOPED_TRACE(c.mode);
        // chmod sets exactly these bits, whereas a mode given when a file is created would be
        // reduced by the umask. If it fails, the checks after it would judge the wrong mode, hence
        // the ASSERT.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const QString problem = Causes::passwordFileProblem(path);
        EXPECT_EQ(!problem.isEmpty(), c.problem) << problem.toStdString();
        if (c.problem) {
            // Both %1 marks are filled by the single arg call, so the path appears in the sentence
            // and again in the command the user can copy.
            EXPECT_EQ(problem,
                      QStringLiteral("パスワードファイル %1 は所有者以外も読み書きできるため使わ"
                                     "れません（権限を 0600 にしてください: chmod 600 %1）")
                          .arg(path));
        }
    }
    const QString folder = dir.filePath(QStringLiteral("pgpass.d"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(Causes::passwordFileProblem(folder).contains(QStringLiteral("フォルダ")));
}

// A path with a drive letter that mixes both separators comes out with backslashes only. A path
// written with slashes alone is returned as it was.
TEST(Causes, APathShowsOneSeparator)
{
    EXPECT_EQ(Causes::shownPath(QStringLiteral("C:\\VORDA\\DATA/GOODSMST.DB")),
              QStringLiteral("C:\\VORDA\\DATA\\GOODSMST.DB"));
    EXPECT_EQ(Causes::shownPath(QStringLiteral("/srv/pos/DATA/GOODSMST.DB")),
              QStringLiteral("/srv/pos/DATA/GOODSMST.DB"));
}

} // namespace
