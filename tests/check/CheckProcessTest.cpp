// The real trelvanik-check binary: what it lists (aligned text, CSV, JSON) of one installation
// or a chain's many, its exit codes and messages, its bound on a stalled goods master, and that
// it leaves the installations exactly as it found them.
#include "ChildProgram.h"
#include "GoodsFile.h"
#include "PosFixture.h"
#include "RegFixture.h"
#include "TestFiles.h"
#include "log/RunLock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using ChildProgram::Outcome;

// Runs the program to its end and hands back exit code, standard output and standard error apart.
// Without --registry in the arguments the program works on the fixture's registry file, which its
// messages and CSV rows name as hklm.reg.
Outcome runCheck(const QStringList& arguments)
{
    return ChildProgram::run(QStringLiteral(TRELVANIK_CHECK_BIN), arguments, 60000);
}

// The price at the 10 % column comes before the one at the 9 column, and the tests depend on that
// order: swapping the two turns targets into non-targets. The code is taken as Latin-1, so it must
// be plain ASCII; names carry Japanese and come as QString.
Demo::Goods goods(const char* code, const QString& name, qint32 price10, qint32 price9)
{
    return {QString::fromLatin1(code), name, price10, price9};
}

// Visited goods of every kind: a target under either setting of UseUnitPrice, equal prices,
// negative prices, a code after "999999999999", and a target-looking code below the search's
// first code, which is never visited.
const QList<Demo::Goods> kMixed{
    goods("000000000123", QStringLiteral("対象外"), 1, 9),
    goods("100000000001", QStringLiteral("りんご"), 1080, 1100),
    goods("100000000002", QStringLiteral("Tea"), 2200, 2160),
    goods("100000000003", QStringLiteral("ＡＢＣ ｱｲｳ"), 500, 500),
    goods("100000000004", QStringLiteral("-"), -5, -3),
    goods("100000000010", QStringLiteral("特選\u3000牛乳 1L"), 0, 98),
    goods("9999999999991", QStringLiteral("after"), 120, 118),
};

// Names a CSV reader must get back whole.
const QList<Demo::Goods> kQuoting{
    goods("100000000001", QStringLiteral("Tea, \"green\""), 100, 108),
    goods("100000000002", QStringLiteral("二行\n目"), 200, 216),
    goods("100000000003", QStringLiteral("割引\r"), 300, 324),
    goods("100000000004", QStringLiteral("普通"), 400, 432),
};

// googletest builds a new object for each test, so every test starts from freshly written settings
// and tax rates. The goods master is left to the tests: a test that needs one must write it before
// it runs the program.
class CheckBinary : public ::testing::Test
{
public:
    CheckBinary()
    {
        // These are the default settings; a test that wants another rate or another UseUnitPrice
        // calls writeSettings again with arguments.
        pos.writeSettings();
        pos.writeStandardTaxRates();
    }

    // Adds a target whose code, "1000000000" 0xFF "9", is no valid UTF-8.
    void addRawCodeTarget()
    {
        // The code is built from a blob inside the SQL because a bound QString could not carry the
        // lone byte 0xFF. The row goes into an existing table, so the goods must have been written
        // first. Its prices 10 and 11 make it a target under UseUnitPrice 0.
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES "
                                 "(CAST(x'31303030303030303030ff39' AS TEXT), ?, ?, ?, 1)"),
                  {QStringLiteral("生"), 10, 11});
    }

    PosFixture pos;
};

// Each row is a full run whose standard output is compared to the last character, so column
// widths, padding and line ends are part of what is pinned down. A good is a target when its price
// at the new rate is below its price at the old one.
TEST_F(CheckBinary, ListsTheTargetsAsTheListWindowDoes)
{
    // One case: the goods and settings to write, the arguments to pass, and the exit code and
    // complete standard output to expect.
    struct Row
    {
        const char* what;
        QList<Demo::Goods> goods;
        QString useUnitPrice;
        QString taxRate; // [Kihon] TaxRate as written
        bool rawCode;    // a target whose code is no valid text is added
        QStringList arguments;
        int exitCode;
        QString out;
    };
    // The first of these lies below the search's first code and is not counted; the second is
    // visited but has equal prices (500 and 500). That gives one good searched and no target.
    const QList<Demo::Goods> noTarget{kMixed.at(0), kMixed.at(3)};
    // UseUnitPrice decides which column is the new price. With 0, 100000000001 is 1080 against
    // 1100 and listed, while 100000000002 is 2200 against 2160 and not. With 1 the columns change
    // places, so 100000000002 becomes 2160 against 2200 and is listed. Either way 6 of the 7 goods
    // of kMixed are searched, as 000000000123 is not visited. In the text form a Japanese
    // character takes two columns of the padding.
    const Row rows[] = {
        {"no target",
         noTarget,
         "0",
         "10",
         false,
         {},
         0,
         QStringLiteral("入れ替え対象はありませんでした（検索件数：1件）\n")},
        {"no target, CSV: the header row alone",
         noTarget,
         "0",
         "10",
         false,
         {QStringLiteral("--csv")},
         0,
         QStringLiteral(
             "設置先,商品コード,商品名,新税率の税込価格,旧税率の税込価格,新税率,旧税率\r\n")},
        {"UseUnitPrice 0: 金額１０ is the current rate's price",
         kMixed,
         "0",
         "10",
         false,
         {},
         1,
         QStringLiteral(
             "商品コード    商品名         新税率の税込価格  旧税率の税込価格  新税率  旧税率\n"
             "100000000001  りんご                     1080              1100      10       8\n"
             "100000000004  -                            -5                -3      10       8\n"
             "100000000010  特選\u3000牛乳 1L                 0                98      10       8\n"
             "検索件数：6件  入替対象件数：3件\n")},
        {"UseUnitPrice 1: 金額９ is the current rate's price",
         kMixed,
         "1",
         "10",
         false,
         {},
         1,
         QStringLiteral(
             "商品コード     商品名  新税率の税込価格  旧税率の税込価格  新税率  旧税率\n"
             "100000000002   Tea                 2160              2200      10       8\n"
             "9999999999991  after                118               120      10       8\n"
             "検索件数：6件  入替対象件数：2件\n")},
        {"CSV: UseUnitPrice 1",
         kMixed,
         "1",
         "10",
         false,
         {QStringLiteral("--csv")},
         1,
         QStringLiteral(
             "設置先,商品コード,商品名,新税率の税込価格,旧税率の税込価格,新税率,旧税率\r\n"
             "hklm.reg,100000000002,Tea,2160,2200,10,8\r\n"
             "hklm.reg,9999999999991,after,118,120,10,8\r\n")},
        {"CSV: quoted names, a code that is no text, the rate text as written",
         kQuoting,
         "0",
         "10.0",
         true,
         {QStringLiteral("--csv")},
         1,
         QStringLiteral(
             "設置先,商品コード,商品名,新税率の税込価格,旧税率の税込価格,新税率,旧税率\r\n"
             "hklm.reg,100000000001,\"Tea, \"\"green\"\"\",100,108,10.0,8\r\n"
             "hklm.reg,100000000002,\"二行\n目\",200,216,10.0,8\r\n"
             "hklm.reg,100000000003,\"割引\r\",300,324,10.0,8\r\n"
             "hklm.reg,100000000004,普通,400,432,10.0,8\r\n"
             "hklm.reg,1000000000\uFFFD9,生,10,11,10.0,8\r\n")},
        {"text: a line break in a name stays on its line",
         kQuoting,
         "0",
         "10.0",
         true,
         {},
         1,
         QStringLiteral(
             "商品コード    商品名        新税率の税込価格  旧税率の税込価格  新税率  旧税率\n"
             "100000000001  Tea, \"green\"               100               108    10.0       8\n"
             "100000000002  二行 目                    200               216    10.0       8\n"
             "100000000003  割引                       300               324    10.0       8\n"
             "100000000004  普通                       400               432    10.0       8\n"
             "1000000000\uFFFD9  生                          10                11    10.0       8\n"
             "検索件数：5件  入替対象件数：5件\n")},
    };
    // The rows share one installation, so each must replace the goods and settings that the row
    // before it left behind.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starting without a file keeps goods of an earlier row, the one with the raw code among
        // them, out of this row's counts.
        QFile::remove(pos.goodsPath());
        pos.writeGoods(row.goods);
        if (row.rawCode)
            addRawCodeTarget();
        // Replaces the settings from the constructor. The rate is passed as text because the
        // program shows it as written: "10.0" has to come out as 10.0, not as 10.
        pos.writeSettings(row.taxRate, QStringLiteral("YES"), row.useUnitPrice);
        const Outcome outcome = runCheck(row.arguments);
        // 0 means nothing to replace, 1 means targets were found. Standard error is shown on a
        // mismatch, since it holds the reason when the run ended with another code.
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, row.out);
        // Finding targets is a result and not an error, so exit code 1 leaves standard error empty
        // too.
        EXPECT_EQ(outcome.err, QString());
    }
}

// Every row breaks one thing in a working installation or passes one wrong argument. All must end
// with exit code 2, an empty standard output and a message that names the cause.
TEST_F(CheckBinary, ConfigurationErrorsExitWith2AndTheirCauseOnStandardError)
{
    // The path of the fixture's registry file, taken from the environment. Rows rewrite this file
    // in place, and a run without --registry then meets the altered version.
    const QString reg = QString::fromLocal8Bit(qgetenv("TRELVANIK_HKLM"));
    const QString missingFolder = pos.installDir() + QStringLiteral("/gone");
    const QString missingRegistry = pos.installDir() + QStringLiteral("/none.reg");
    // A folder inside the installation that holds no registry file, so the message must name both
    // the folder and the *.reg pattern it looked for.
    const QString emptyFolder = pos.installDir() + QStringLiteral("/DATA");
    // Spoils the second visited good, not the first. 100000000001 (1080 against 1100) has already
    // been found as a target when the walk reaches the bad price, which is what gives the check
    // for an empty standard output its point.
    const auto makePriceUnreadable = [this] {
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"金額９\" = 'abc' WHERE "
                                 "\"商品コード\" = '100000000002'"));
    };
    // Errors in the arguments must point the user to --help; rows that expect this hint list it
    // among their texts.
    const QString usage = QStringLiteral("--help");
    // One case: what to break before the run, the arguments, and the pieces of text the message
    // must contain. The pieces are searched for one by one, so their order and the words between
    // them are free.
    struct Row
    {
        const char* what;
        std::function<void()> prepare;
        QStringList arguments;
        QStringList said; // each on standard error
    };
    // The timeout rows stand at the edges of the range: 0 is too small, 86401 is one second more
    // than a day (24 × 60 × 60 = 86400), and 1m shows that a number followed by a unit is refused
    // instead of being read as 1.
    const Row rows[] = {
        {"no INSTALLDIR in the registry",
         [&] { RegFixture::writeVersion5(reg, {}); },
         {},
         {QStringLiteral("hklm.reg: POS のインストールフォルダがわかりません"), reg}},
        {"the installation folder is missing",
         [&] { RegFixture::writeInstallDir(reg, missingFolder); },
         {},
         {QStringLiteral("インストールフォルダ"), missingFolder}},
        {"the registry file named is missing",
         [] {},
         {QStringLiteral("--registry"), missingRegistry},
         {QStringLiteral("none.reg: レジストリファイル %1 がありません").arg(missingRegistry)}},
        {"a folder without registry files",
         [] {},
         {QStringLiteral("--registry"), emptyFolder},
         {emptyFolder, QStringLiteral("*.reg")}},
        {"no goods master",
         [this] { QFile::remove(pos.goodsPath()); },
         {},
         {QStringLiteral("商品マスタ"), pos.goodsPath()}},
        {"no goods master, CSV",
         [this] { QFile::remove(pos.goodsPath()); },
         {QStringLiteral("--csv")},
         {pos.goodsPath()}},
        {"a price that is no integer",
         makePriceUnreadable,
         {},
         {QStringLiteral("100000000002"), QStringLiteral("金額９")}},
        {"an unknown option", [] {}, {QStringLiteral("--force")}, {QStringLiteral("force"), usage}},
        {"-v is no option: not the version", [] {}, {QStringLiteral("-v")}, {usage}},
        {"an argument",
         [] {},
         {QStringLiteral("GOODSMST")},
         {QStringLiteral("引数は取りません"), QStringLiteral("GOODSMST")}},
        {"CSV and JSON at once",
         [] {},
         {QStringLiteral("--csv"), QStringLiteral("--json")},
         {QStringLiteral("--csv"), QStringLiteral("--json"), usage}},
        {"a timeout of no seconds",
         [] {},
         {QStringLiteral("--timeout"), QStringLiteral("0")},
         {QStringLiteral("--timeout"), usage}},
        {"a timeout that is no number",
         [] {},
         {QStringLiteral("--timeout"), QStringLiteral("1m")},
         {QStringLiteral("--timeout"), QStringLiteral("1m")}},
        {"a timeout over a day",
         [] {},
         {QStringLiteral("--timeout"), QStringLiteral("86401")},
         {QStringLiteral("--timeout")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Registry and goods are put back before each row, because the row before may have emptied
        // the one or deleted or spoiled the other. Only then may prepare() run; the other way
        // round its damage would be undone before the program sees it.
        Demo::writeRegistryFile(reg, pos.installDir());
        QFile::remove(pos.goodsPath());
        pos.writeGoods(kMixed);
        row.prepare();
        const Outcome outcome = runCheck(row.arguments);
        // Standard output is printed on failure: if the run wrongly succeeded, the list it gave is
        // there.
        EXPECT_EQ(outcome.exitCode, 2) << outcome.out.toStdString();
        EXPECT_EQ(outcome.out, QString()); // no part of a list, whatever was read before
        for (const QString& text : row.said)
            EXPECT_TRUE(outcome.err.contains(text)) << outcome.err.toStdString();
    }
}

// Both options answer on standard output with exit code 0. The help is only searched for key
// texts, so its wording may change, while the version line is compared whole.
TEST_F(CheckBinary, HelpAndVersion)
{
    const Outcome help = runCheck({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The texts include Japanese, hence the conversion from UTF-8. They cover the options, the
    // section on exit codes and the promise that nothing is written.
    for (const char* text : {"--csv", "--json", "--registry", "--timeout", "--version",
                             "終了コード", "何も書き込みません"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(text))) << text;
    // Qt's standard version option would be listed as "-v, --version". Its absence here goes with
    // the row above that expects -v to be refused.
    EXPECT_FALSE(help.out.contains(QStringLiteral("-v,"))) << help.out.toStdString();
    EXPECT_EQ(help.err, QString());

    const Outcome version = runCheck({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The expected text is joined at compile time from the project version of the build, so it
    // needs no change when the version does.
    EXPECT_EQ(version.out, QStringLiteral("trelvanik-check " TRELVANIK_PROJECT_VERSION "\n"));
}

// Every file and folder below `root`, with the files' contents.
std::map<QString, QByteArray> tree(const QString& root)
{
    std::map<QString, QByteArray> entries;
    // Hidden and system entries are included so that dot files, sockets or dangling links left
    // behind would show up as well. Without Subdirectories only the top level would be compared.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        QFile file(info.filePath());
        // Folders get a fixed marker, so an added empty folder counts as a difference. A file that
        // cannot be opened gets another marker instead of empty contents, which would make it look
        // like an empty file. Contents are compared, times are not.
        entries[info.filePath()] =
            info.isDir() ? QByteArray("<folder>")
                         : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<?>"));
    }
    return entries;
}

// The paths added, gone or changed from `before` to `after`.
QStringList differences(const std::map<QString, QByteArray>& before,
                        const std::map<QString, QByteArray>& after)
{
    // The result is a list of labelled paths and not a yes or no, so a failed comparison with the
    // empty list prints which files were touched.
    QStringList paths;
    for (const auto& [path, bytes] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            paths.append(QStringLiteral("gone: ") + path);
        else if (now->second != bytes)
            paths.append(QStringLiteral("changed: ") + path);
    }
    // The first loop walks only the old paths and cannot see new ones. This one looks for paths
    // unknown to `before`; changed ones are already reported and are not listed twice.
    for (const auto& [path, bytes] : after) {
        if (!before.count(path))
            paths.append(QStringLiteral("added: ") + path);
    }
    return paths;
}

// Takes a snapshot of the installation, runs the program and compares, first for runs that succeed
// and then for one that breaks off in the middle.
TEST_F(CheckBinary, WritesNothing)
{
    pos.writeGoods(kMixed);
    addRawCodeTarget();
    // The installation folder holds the data folder.
    const std::map<QString, QByteArray> listed = tree(pos.installDir());
    // Proves that the snapshot really covers the goods master. Two empty snapshots would also be
    // equal, and the comparison below would then pass without testing anything.
    ASSERT_TRUE(listed.count(pos.goodsPath()));
    // Exit code 1 shows that the run did read the goods and find targets; a run that stopped early
    // would leave the files alone without proving much.
    EXPECT_EQ(runCheck({}).exitCode, 1);
    EXPECT_EQ(runCheck({QStringLiteral("--csv")}).exitCode, 1);
    EXPECT_EQ(differences(listed, tree(pos.installDir())), QStringList());

    // An engine error part-way through the walk.
    {
        // The inner block ends the life of this access to the goods master before the next
        // snapshot, so the test's own change belongs to the state before the run.
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"金額１０\" = 'abc' WHERE "
                                 "\"商品コード\" = '100000000004'"));
    }
    // A new snapshot is needed because the edit above has changed the master; compared with the
    // first one, that edit would be blamed on the program.
    const std::map<QString, QByteArray> unreadable = tree(pos.installDir());
    EXPECT_EQ(runCheck({}).exitCode, 2);
    EXPECT_EQ(differences(unreadable, tree(pos.installDir())), QStringList());
    // Checked on its own path, so it also holds if the log lies outside the folder compared above.
    EXPECT_FALSE(QFile::exists(pos.logPath()));
}

// The test itself plays the running replacement by holding its lock. The check must neither wait
// for the lock nor refuse to run, and must list the targets as usual.
TEST_F(CheckBinary, RunsBesideAReplacementThatHoldsTheInstallation)
{
    pos.writeGoods(kMixed);
    // The lock is held through this object, so it has to live until the end of the test; dropped
    // earlier, the program would run with nobody holding the installation.
    const Result<std::unique_ptr<RunLock>> held = RunLock::tryAcquire(pos.logPath());
    ASSERT_TRUE(held) << held.error().text().toStdString();
    // Read after the lock was taken, so whatever taking it may have written is already in and only
    // a change by the program would show.
    const QByteArray log = TestFiles::read(pos.logPath());

    const Outcome outcome = runCheck({});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("100000000010")));
    EXPECT_EQ(TestFiles::read(pos.logPath()), log);
}

// The same list is produced once through a pipe and once on a terminal. Output that depended on
// where it goes, such as colours or another width, would make the two differ.
TEST_F(CheckBinary, ATerminalShowsWhatAPipeGets)
{
    pos.writeGoods(kMixed);
    const Outcome piped = runCheck({});
    ASSERT_EQ(piped.exitCode, 1);

    const QByteArray program(TRELVANIK_CHECK_BIN);
    const ChildProgram::TerminalOutcome ran = ChildProgram::runOnTerminal(program, {});
    const QByteArray& shown = ran.shown;
    // The exit code in the status has a meaning only if the process ended by itself; after a
    // signal WEXITSTATUS would give a chance value. So this has to be asserted first.
    ASSERT_TRUE(WIFEXITED(ran.status));
    EXPECT_EQ(WEXITSTATUS(ran.status), 1);
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(QString::fromUtf8(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
              piped.out);
}

// A TCP port on this machine's loopback that no goods master server answers on: refused at
// once (bound, not listening), or taken and never answered (listening, never accepted: the
// system completes the connection and the client waits for the server's first word).
class DeadPort
{
public:
    // Two ways for a server to be away: Refusing makes the client fail at once, Stalling leaves it
    // waiting until its own time limit ends the attempt.
    enum Kind { Refusing, Stalling };
    // The port field stays 0, which asks the system for a free port; getsockname then reads back
    // which one was given. The socket stays bound for the life of the object, so no other program
    // can take the port and answer on it in the meantime.
    explicit DeadPort(Kind kind) : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The steps run in this order and stop at the first that fails, so errno still belongs to
        // that step when the message is made. For Refusing, listen is skipped, and that is what
        // makes the system turn connections away.
        const bool ready =
            m_socket >= 0 &&
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (kind == Refusing || ::listen(m_socket, 16) == 0) &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        // This marks the test as failed but does not stop it, as a constructor cannot return a
        // result. The object stays usable, with the port that is in the address at that point.
        if (!ready)
            ADD_FAILURE() << "no loopback port: " << std::strerror(errno);
        m_port = ntohs(address.sin_port);
    }
    // Frees the port, so the object must outlive every run of the program that is meant to meet
    // it.
    ~DeadPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // A copy would close the same descriptor a second time, and by then the number may belong to
    // another open file.
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;

    // A "CONNECT" for the goods master alias that leads here.
    QString connect() const
    {
        // The numeric address keeps name resolution out of the test, and with it any delay or
        // failure that has nothing to do with the port.
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=pos user=pos").arg(m_port);
    }

private:
    // Negative when the socket could not be created; the destructor then has nothing to close.
    int m_socket;
    int m_port = 0;
};

// RFC 4180 read back: fields parted by commas, rows ended by CRLF, a quoted field holding
// anything with its quotes doubled. A line end or a quote where the format allows none fails.
QList<QStringList> readCsv(const QString& text)
{
    // Three pieces of state are carried through the text: the finished rows, the row being filled
    // and the field being filled. `quoted` tells whether commas and line ends are content or
    // separators.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Within quotes only a quote is special. Two in a row stand for one and the second is
        // skipped; a single one closes the field. So "Tea, ""green""" gives Tea, "green": the
        // comma stays, each doubled quote becomes one, and the last quote closes.
        if (quoted) {
            if (c != QLatin1Char('"'))
                field += c;
            else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                field += text.at(++i);
            else
                quoted = false;
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            // A quote opens a quoted field only at the field's start. One that comes after other
            // characters falls through to the failure below.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            // exchange hands the field over and leaves an empty one in its place, so the next
            // field cannot begin with leftovers. Two commas in a row give an empty field.
            row.append(std::exchange(field, QString()));
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                   text.at(i + 1) == QLatin1Char('\n')) {
            // Steps over the LF of the pair; otherwise the next turn would take it for a stray
            // line end and fail.
            ++i;
            row.append(std::exchange(field, QString()));
            rows.append(std::exchange(row, QStringList()));
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('"')) {
            ADD_FAILURE() << "unquoted line end or quote at " << i;
            return rows;
        } else {
            field += c;
        }
    }
    // Anything left over means that the text stopped inside quotes or in a row without its CRLF. A
    // complete text ends with all three empty, and an empty text gives no rows.
    if (quoted || !field.isEmpty() || !row.isEmpty())
        ADD_FAILURE() << "the last row has no CRLF";
    return rows;
}

// EXPECT is used because ASSERT can only leave functions that return nothing. Text that does not
// parse fails here and gives an empty object, so the caller goes on without a crash and its own
// checks fail too.
QJsonObject readJson(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// The periods of a shop whose rate goes up only on 2100/01/01: before its revision date.
const QString kLateRates = QStringLiteral("[1]\nFROM_DATE=2019/10/01\nTO_DATE=2099/12/31\n"
                                          "TAX_RATE=8\n\n[2]\nFROM_DATE=2100/01/01\nTAX_RATE=10\n");

// Goods whose texts a spreadsheet would take for formulas.
const QList<Demo::Goods> kFormulas{
    goods("100000000001", QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), 100, 108),
    goods("100000000002", QStringLiteral("-"), -5, -3),
    goods("100000000003", QStringLiteral("+81 3"), 300, 324),
    goods("100000000004", QStringLiteral("@SUM(A1)"), 400, 432),
    goods("100000000005", QStringLiteral("\tタブ"), 500, 540),
    goods("100000000006", QStringLiteral("普通"), 700, 756),
    goods("=1", QStringLiteral("コード"), 5, 6),
};

// A chain's installations, each with its registry file in one folder, beside the fixture's
// own: one with targets, one without, one whose registry names no folder, one whose goods
// master server refuses connections, one before its revision date.
class CheckChain : public CheckBinary
{
public:
    // The base class has already written settings and rates for `pos`, so only its goods are
    // missing here. The letters a to e in the file names fix the order in which the folder is
    // reported, and tests that go by position rely on it.
    CheckChain()
        : clean(kNow, QStringLiteral("CLEAN")), server(kNow, QStringLiteral("SERVER")),
          late(kNow, QStringLiteral("LATE")), refusing(DeadPort::Refusing)
    {
        QDir().mkpath(folder());
        // Each of the seven has a lower new price than old price, so all are targets: 7 searched,
        // 7 found.
        pos.writeGoods(kFormulas);
        Demo::writeRegistryFile(folder() + QStringLiteral("/a-targets.reg"), pos.installDir());

        clean.writeSettings();
        clean.writeStandardTaxRates();
        clean.writeGoods({kMixed.at(0), kMixed.at(3)});
        Demo::writeRegistryFile(folder() + QStringLiteral("/b-clean.reg"), clean.installDir());

        // A registry file without any values: it can be read but names no installation folder,
        // which makes this the configuration error of the chain.
        RegFixture::writeVersion5(folder() + QStringLiteral("/c-unconfigured.reg"), {});

        server.writeSettings();
        server.writeStandardTaxRates();
        // The connection text leads to the refusing port, so this installation is set up correctly
        // and still cannot be searched.
        Demo::writeRegistryFile(folder() + QStringLiteral("/d-server.reg"), server.installDir(),
                                refusing.connect());

        late.writeSettings();
        late.writeTaxRates(kLateRates);
        // These goods would all be targets if they were searched. A search that was wrongly made
        // before the revision date would therefore show up as 7 targets and could not pass for an
        // empty result.
        late.writeGoods(kFormulas);
        Demo::writeRegistryFile(folder() + QStringLiteral("/e-late.reg"), late.installDir());

        // Not registry files: left alone.
        TestFiles::write(folder() + QStringLiteral("/README.txt"), "shops");
        // A folder whose name matches *.reg: choosing by name alone would count it as a sixth
        // installation.
        QDir().mkpath(folder() + QStringLiteral("/old.reg"));
    }

    QString folder() const
    {
        // The folder lies beside the installation, not in it. cleanPath removes the ".." by text
        // alone, so it works before the folder exists and gives a path that can be compared as a
        // string with the one the program reports.
        return QDir::cleanPath(pos.installDir() + QStringLiteral("/../shops"));
    }
    QString reg(const char* name) const
    {
        return folder() + QLatin1Char('/') + QLatin1String(name);
    }

    // Static, so that it exists before the constructor passes it to the fixtures below; an
    // ordinary member declared after them would still be uninitialised at that point.
    static inline const QDateTime kNow{QDate(2019, 10, 1), QTime(9, 0)};

    PosFixture clean;
    PosFixture server;
    PosFixture late;
    // Kept as a member so that the port stays reserved, and goes on refusing, for the whole test.
    DeadPort refusing;
};

// Runs over the whole folder and checks each installation's entry against a table, then the
// targets of the first in detail.
TEST_F(CheckChain, JsonHasEveryInstallationWithItsOutcomeAndCounts)
{
    const Outcome outcome =
        runCheck({QStringLiteral("--registry"), folder(), QStringLiteral("--json")});
    EXPECT_EQ(outcome.exitCode, 2); // an unconfigured installation outweighs everything else
    const QJsonObject document = readJson(outcome.out);
    EXPECT_EQ(document.value(QStringLiteral("version")), QJsonValue(1));
    EXPECT_EQ(document.value(QStringLiteral("exitCode")), QJsonValue(2));
    const QJsonArray installations = document.value(QStringLiteral("installations")).toArray();
    // Stops the test on another count, because the loop below uses the position to index an array
    // of exactly five expectations.
    ASSERT_EQ(installations.size(), 5) << outcome.out.toStdString();

    // What one entry must hold. newRate is text, as written in the settings, while oldRate is a
    // number, and the comparison tells the two types apart.
    struct Expected
    {
        const char* name;
        QString installDir;
        int exitCode;
        std::optional<QString> cause; // contained in the cause; nothing: no cause (null)
        QJsonValue newRate;
        QJsonValue oldRate;
        QJsonValue searched;
        QJsonValue targetCount;
    };
    // A missing key reads as undefined, which is not equal to null. Comparing with this value
    // therefore demands that the key is present and explicitly null.
    const QJsonValue null(QJsonValue::Null);
    // Null and 0 say different things: b-clean was searched (1 good) and has 0 targets, while c, d
    // and e were not searched and have null for both counts.
    const Expected expected[] = {
        {"a-targets.reg", pos.installDir(), 1, {}, QStringLiteral("10"), 8, 7, 7},
        {"b-clean.reg", clean.installDir(), 0, {}, QStringLiteral("10"), 8, 1, 0},
        {"c-unconfigured.reg", {}, 2, QStringLiteral("INSTALLDIR"), null, null, null, null},
        {"d-server.reg", server.installDir(), 3, QString(), QStringLiteral("10"), 8, null, null},
        {"e-late.reg", late.installDir(), 4, QStringLiteral("税改正日（2100/01/01）の前"),
         QStringLiteral("10"), 10, null, null},
    };
    for (qsizetype i = 0; i < installations.size(); ++i) {
        const Expected& want = expected[i];
        SCOPED_TRACE(want.name);
        const QJsonObject got = installations.at(i).toObject();
        EXPECT_EQ(got.value(QStringLiteral("name")), QJsonValue(QLatin1String(want.name)));
        EXPECT_EQ(got.value(QStringLiteral("registry")), QJsonValue(reg(want.name)));
        EXPECT_EQ(got.value(QStringLiteral("installDir")),
                  want.installDir.isEmpty() ? null : QJsonValue(want.installDir));
        EXPECT_EQ(got.value(QStringLiteral("exitCode")), QJsonValue(want.exitCode));
        const QJsonValue cause = got.value(QStringLiteral("cause"));
        if (!want.cause)
            EXPECT_EQ(cause, null);
        else
            EXPECT_TRUE(cause.isString() && cause.toString().contains(*want.cause))
                << cause.toString().toStdString();
        EXPECT_EQ(got.value(QStringLiteral("newRate")), want.newRate);
        EXPECT_EQ(got.value(QStringLiteral("oldRate")), want.oldRate);
        EXPECT_EQ(got.value(QStringLiteral("searched")), want.searched);
        EXPECT_EQ(got.value(QStringLiteral("targetCount")), want.targetCount);
        // Null counts as 0 here, so an installation that was not searched must list no targets
        // either.
        EXPECT_EQ(got.value(QStringLiteral("targets")).toArray().size(), want.targetCount.toInt(0));
        // Whatever was not searched says why on standard error too, named.
        EXPECT_EQ(outcome.err.contains(QLatin1String(want.name) + QStringLiteral(": ")),
                  want.cause.has_value())
            << outcome.err.toStdString();
    }

    // The targets as they are, formulas and all: JSON is no spreadsheet.
    const QJsonArray targets =
        installations.at(0).toObject().value(QStringLiteral("targets")).toArray();
    // Guards the access to positions 1 and 6 below.
    ASSERT_EQ(targets.size(), 7);
    // The whole object is compared, so an added or missing key fails as well as a wrong value.
    EXPECT_EQ(targets.at(0).toObject(),
              (QJsonObject{{QStringLiteral("code"), QStringLiteral("100000000001")},
                           {QStringLiteral("name"), kFormulas.at(0).name},
                           {QStringLiteral("newPrice"), 100},
                           {QStringLiteral("oldPrice"), 108}}));
    // A negative price stays a number with its sign; the code "=1" further down stays without any
    // prefix.
    EXPECT_EQ(targets.at(1).toObject().value(QStringLiteral("newPrice")), QJsonValue(-5));
    EXPECT_EQ(targets.at(6).toObject().value(QStringLiteral("code")),
              QJsonValue(QStringLiteral("=1")));
}

// Reads the CSV back as a spreadsheet would and compares fields, not raw text. Texts that begin
// with =, +, -, @ or a tab must come with an apostrophe in front.
TEST_F(CheckChain, CsvRowsNameTheirInstallationAndHoldNoFormula)
{
    const Outcome outcome =
        runCheck({QStringLiteral("--registry"), folder(), QStringLiteral("--csv")});
    EXPECT_EQ(outcome.exitCode, 2);
    const QList<QStringList> rows = readCsv(outcome.out);
    ASSERT_FALSE(rows.isEmpty());
    // Seven fields in each row, the header included; a comma or quote that was not escaped would
    // change the number.
    for (const QStringList& row : rows)
        EXPECT_EQ(row.size(), 7) << row.join(QLatin1Char('|')).toStdString();
    // The apostrophe goes on codes and names alone: the name "-" becomes "'-", but the price -5 in
    // the same row stays a bare number. Only a-targets.reg has rows, since the other installations
    // found nothing or were not searched.
    const QList<QStringList> expected{
        {QStringLiteral("設置先"), QStringLiteral("商品コード"), QStringLiteral("商品名"),
         QStringLiteral("新税率の税込価格"), QStringLiteral("旧税率の税込価格"),
         QStringLiteral("新税率"), QStringLiteral("旧税率")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000001"),
         QStringLiteral("'=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("100"),
         QStringLiteral("108"), QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000002"), QStringLiteral("'-"),
         QStringLiteral("-5"), QStringLiteral("-3"), QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000003"), QStringLiteral("'+81 3"),
         QStringLiteral("300"), QStringLiteral("324"), QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000004"),
         QStringLiteral("'@SUM(A1)"), QStringLiteral("400"), QStringLiteral("432"),
         QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000005"), QStringLiteral("'\tタブ"),
         QStringLiteral("500"), QStringLiteral("540"), QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("100000000006"), QStringLiteral("普通"),
         QStringLiteral("700"), QStringLiteral("756"), QStringLiteral("10"), QStringLiteral("8")},
        {QStringLiteral("a-targets.reg"), QStringLiteral("'=1"), QStringLiteral("コード"),
         QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("10"), QStringLiteral("8")},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(CheckChain, TextListsTheTargetsThenEachSearchedInstallation)
{
    const Outcome outcome = runCheck({QStringLiteral("--registry"), folder()});
    EXPECT_EQ(outcome.exitCode, 2);
    const QStringList lines = outcome.out.split(QLatin1Char('\n'));
    // The output ends with a line end, so splitting leaves an empty last part: 1 + 7 + 2 + 1 = 11.
    ASSERT_EQ(lines.size(), 11) << outcome.out.toStdString(); // header, 7 rows, 2 counts, ""
    // The first column is as wide as its widest entry plus a gap of two: a-targets.reg has 13
    // columns, so 設置先, which takes 6, is followed by 9 spaces to reach 15.
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("設置先         商品コード")))
        << lines.at(0).toStdString();
    for (int row = 1; row <= 7; ++row)
        EXPECT_TRUE(lines.at(row).startsWith(QStringLiteral("a-targets.reg  ")));
    EXPECT_EQ(lines.at(8), QStringLiteral("a-targets.reg: 検索件数：7件  入替対象件数：7件"));
    EXPECT_EQ(lines.at(9),
              QStringLiteral("b-clean.reg: 入れ替え対象はありませんでした（検索件数：1件）"));
    // One line for each of the three installations not searched, in the order of the folder. The
    // empty part after the last line end is dropped so that the count is 3.
    const QStringList errors = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 3) << outcome.err.toStdString();
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("c-unconfigured.reg: ")));
    EXPECT_TRUE(errors.at(1).startsWith(QStringLiteral("d-server.reg: ")));
    EXPECT_EQ(errors.at(2),
              QStringLiteral("e-late.reg: 税改正日（2100/01/01）の前のため検索しませんでした"));
}

// The weight does not follow the size of the number. From heaviest to lightest it is 2, 3, 4, 1,
// 0: targets with an early installation give 4, a server out of reach beside both gives 3, and an
// unconfigured one among them gives 2.
TEST_F(CheckChain, TheRunExitsWithTheWeightiestOutcome)
{
    const struct
    {
        QList<const char*> registries;
        int exitCode;
    } rows[] = {
        {{"b-clean.reg"}, 0},
        {{"b-clean.reg", "a-targets.reg"}, 1},
        {{"a-targets.reg", "e-late.reg", "b-clean.reg"}, 4},
        {{"e-late.reg"}, 4},
        {{"a-targets.reg", "d-server.reg", "e-late.reg"}, 3},
        {{"d-server.reg", "c-unconfigured.reg", "a-targets.reg"}, 2},
    };
    for (const auto& row : rows) {
        // --registry is given once for each file, so only the named installations are checked and
        // not the whole folder.
        QStringList arguments{QStringLiteral("--json")};
        QStringList named;
        for (const char* name : row.registries) {
            arguments << QStringLiteral("--registry") << reg(name);
            named << QLatin1String(name);
        }
        SCOPED_TRACE(named.join(QLatin1Char(' ')).toStdString());
        const Outcome outcome = runCheck(arguments);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err.toStdString();
        const QJsonObject document = readJson(outcome.out);
        EXPECT_EQ(document.value(QStringLiteral("exitCode")), QJsonValue(row.exitCode));
        // In the order named.
        const QJsonArray installations = document.value(QStringLiteral("installations")).toArray();
        QStringList names;
        for (const QJsonValue& installation : installations)
            names << installation.toObject().value(QStringLiteral("name")).toString();
        // b-clean before a-targets in the second row shows that files named one by one are not
        // sorted.
        EXPECT_EQ(names, named);
    }
}

// Behind a pooler with the server gone, a connection is taken and never answered: the bound
// ends that installation's check as unreachable, and the run goes on to the next.
TEST_F(CheckChain, ATimeoutEndsAStalledInstallationAndTheRunGoesOn)
{
    // Must live until the program has ended; once closed, the port would refuse and no time limit
    // would be needed.
    const DeadPort stalling(DeadPort::Stalling);
    // Replaces the file from the constructor, which led to the refusing port, so that the same
    // installation now meets the stalled one.
    Demo::writeRegistryFile(reg("d-server.reg"), server.installDir(), stalling.connect());
    // The stalled installation comes first on purpose: a result for a-targets.reg is then proof
    // that the run went on after the limit of one second.
    const Outcome outcome =
        runCheck({QStringLiteral("--registry"), reg("d-server.reg"), QStringLiteral("--registry"),
                  reg("a-targets.reg"), QStringLiteral("--timeout"), QStringLiteral("1"),
                  QStringLiteral("--json")});
    // The unreachable server (3) outweighs the targets found in the second installation (1).
    EXPECT_EQ(outcome.exitCode, 3) << outcome.err.toStdString();
    const QJsonArray installations =
        readJson(outcome.out).value(QStringLiteral("installations")).toArray();
    ASSERT_EQ(installations.size(), 2);
    const QJsonObject stalled = installations.at(0).toObject();
    EXPECT_EQ(stalled.value(QStringLiteral("exitCode")), QJsonValue(3));
    // The cause must state the limit that was reached, here one second, which also tells it apart
    // from a refused connection.
    EXPECT_TRUE(stalled.value(QStringLiteral("cause")).toString().contains(QStringLiteral("1 秒")))
        << stalled.value(QStringLiteral("cause")).toString().toStdString();
    EXPECT_EQ(installations.at(1).toObject().value(QStringLiteral("exitCode")), QJsonValue(1));
    EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("d-server.reg: ")))
        << outcome.err.toStdString();
}

// The systemd units shipped as examples, read as systemd reads them, with this build's program
// in place of the installed one.
TEST(CheckExamples, SystemdUnitsVerify)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // The tool is absent on systems without systemd, so the test is skipped there and not failed.
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed: the units cannot be verified here";
    QTemporaryDir dir;
    const QString examples = QStringLiteral(TRELVANIK_EXAMPLES_DIR);
    QByteArray service = TestFiles::read(examples + QStringLiteral("/trelvanik-check.service"));
    // The space at the end makes the match cover the whole program path and keeps a longer name
    // from matching.
    const QByteArray installed("ExecStart=/usr/bin/trelvanik-check ");
    // Without this a changed ExecStart line would make the replacement do nothing, and the test
    // would then depend on a program installed on this machine.
    ASSERT_TRUE(service.contains(installed));
    service.replace(installed, "ExecStart=" TRELVANIK_CHECK_BIN " ");
    // The copies keep their file names, because systemd takes a unit's name from its file and a
    // timer finds its service by name.
    const QString servicePath = dir.filePath(QStringLiteral("trelvanik-check.service"));
    const QString timerPath = dir.filePath(QStringLiteral("trelvanik-check.timer"));
    TestFiles::write(servicePath, service);
    TestFiles::write(timerPath,
                     TestFiles::read(examples + QStringLiteral("/trelvanik-check.timer")));

    QProcess verify;
    // Both units are verified together, from the temporary folder. --man=no leaves out the look
    // for manual pages named in the units, which need not be installed here.
    verify.start(analyze,
                 {QStringLiteral("verify"), QStringLiteral("--man=no"), servicePath, timerPath});
    // Also false when the tool could not be started, so the exit code is read only from a finished
    // process.
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0);
    // A key systemd does not know is only a warning: none is wanted either.
    EXPECT_EQ(QString::fromUtf8(verify.readAllStandardError()), QString());
}

} // namespace
