// The real trelvanik-check binary: what it lists (aligned text and CSV), its exit codes and
// messages, and that it leaves the installation exactly as it found it.
#include "ChildProgram.h"
#include "GoodsFile.h"
#include "PosFixture.h"
#include "RegFixture.h"
#include "TestFiles.h"
#include "log/RunLock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ChildProgram::Outcome;

Outcome runCheck(const QStringList& arguments)
{
    return ChildProgram::run(QStringLiteral(TRELVANIK_CHECK_BIN), arguments, 60000);
}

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

class CheckBinary : public ::testing::Test
{
public:
    CheckBinary()
    {
        pos.writeSettings();
        pos.writeStandardTaxRates();
    }

    // Adds a target whose code, "1000000000" 0xFF "9", is no valid UTF-8.
    void addRawCodeTarget()
    {
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES "
                                 "(CAST(x'31303030303030303030ff39' AS TEXT), ?, ?, ?, 1)"),
                  {QStringLiteral("生"), 10, 11});
    }

    PosFixture pos;
};

TEST_F(CheckBinary, ListsTheTargetsAsTheListWindowDoes)
{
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
    const QList<Demo::Goods> noTarget{kMixed.at(0), kMixed.at(3)};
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
         QStringLiteral("商品コード,商品名,税込(10%),税込(8%)\r\n")},
        {"UseUnitPrice 0: 金額１０ is the current rate's price",
         kMixed,
         "0",
         "10",
         false,
         {},
         1,
         QStringLiteral("商品コード    商品名         税込(10%)  税込(8%)\n"
                        "100000000001  りんご              1080      1100\n"
                        "100000000004  -                     -5        -3\n"
                        "100000000010  特選\u3000牛乳 1L          0        98\n"
                        "検索件数：6件  入替対象件数：3件\n")},
        {"UseUnitPrice 1: 金額９ is the current rate's price",
         kMixed,
         "1",
         "10",
         false,
         {},
         1,
         QStringLiteral("商品コード     商品名  税込(10%)  税込(8%)\n"
                        "100000000002   Tea          2160      2200\n"
                        "9999999999991  after         118       120\n"
                        "検索件数：6件  入替対象件数：2件\n")},
        {"CSV: UseUnitPrice 1",
         kMixed,
         "1",
         "10",
         false,
         {QStringLiteral("--csv")},
         1,
         QStringLiteral("商品コード,商品名,税込(10%),税込(8%)\r\n"
                        "100000000002,Tea,2160,2200\r\n"
                        "9999999999991,after,118,120\r\n")},
        {"CSV: quoted names, a code that is no text, the rate text as written",
         kQuoting,
         "0",
         "10.0",
         true,
         {QStringLiteral("--csv")},
         1,
         QStringLiteral("商品コード,商品名,税込(10.0%),税込(8%)\r\n"
                        "100000000001,\"Tea, \"\"green\"\"\",100,108\r\n"
                        "100000000002,\"二行\n目\",200,216\r\n"
                        "100000000003,\"割引\r\",300,324\r\n"
                        "100000000004,普通,400,432\r\n"
                        "1000000000\uFFFD9,生,10,11\r\n")},
        {"text: a line break in a name stays on its line",
         kQuoting,
         "0",
         "10.0",
         true,
         {},
         1,
         QStringLiteral("商品コード    商品名        税込(10.0%)  税込(8%)\n"
                        "100000000001  Tea, \"green\"          100       108\n"
                        "100000000002  二行 目               200       216\n"
                        "100000000003  割引                  300       324\n"
                        "100000000004  普通                  400       432\n"
                        "1000000000\uFFFD9  生                     10        11\n"
                        "検索件数：5件  入替対象件数：5件\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(pos.goodsPath());
        pos.writeGoods(row.goods);
        if (row.rawCode)
            addRawCodeTarget();
        pos.writeSettings(row.taxRate, QStringLiteral("YES"), row.useUnitPrice);
        const Outcome outcome = runCheck(row.arguments);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, QString());
    }
}

TEST_F(CheckBinary, ErrorsExitWith2AndTheirCauseOnStandardError)
{
    const QString reg = QString::fromLocal8Bit(qgetenv("TRELVANIK_HKLM"));
    const QString missingFolder = pos.installDir() + QStringLiteral("/gone");
    const auto makePriceUnreadable = [this] {
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"金額９\" = 'abc' WHERE "
                                 "\"商品コード\" = '100000000002'"));
    };
    struct Row
    {
        const char* what;
        std::function<void()> prepare;
        QStringList arguments;
        QStringList said; // each on standard error
    };
    const Row rows[] = {
        {"no INSTALLDIR in the registry",
         [&] { RegFixture::writeVersion5(reg, {}); },
         {},
         {QStringLiteral("インストールフォルダがわかりません"), reg}},
        {"the installation folder is missing",
         [&] { RegFixture::writeInstallDir(reg, missingFolder); },
         {},
         {QStringLiteral("インストールフォルダ"), missingFolder}},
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
        {"an unknown option",
         [] {},
         {QStringLiteral("--force")},
         {QStringLiteral("force"), QStringLiteral("--help")}},
        {"an argument",
         [] {},
         {QStringLiteral("GOODSMST")},
         {QStringLiteral("引数は取りません"), QStringLiteral("GOODSMST")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Demo::writeRegistryFile(reg, pos.installDir());
        QFile::remove(pos.goodsPath());
        pos.writeGoods(kMixed);
        row.prepare();
        const Outcome outcome = runCheck(row.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.out.toStdString();
        EXPECT_EQ(outcome.out, QString()); // no part of a list, whatever was read before
        for (const QString& text : row.said)
            EXPECT_TRUE(outcome.err.contains(text)) << outcome.err.toStdString();
    }
}

TEST_F(CheckBinary, HelpAndVersion)
{
    const Outcome help = runCheck({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--csv", "--version", "終了コード", "何も書き込みません"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(help.err, QString());

    for (const char* option : {"--version", "-v"}) {
        const Outcome version = runCheck({QString::fromLatin1(option)});
        EXPECT_EQ(version.exitCode, 0) << option;
        EXPECT_EQ(version.out, QStringLiteral("trelvanik-check " TRELVANIK_PROJECT_VERSION "\n"))
            << option;
    }
}

// Every file and folder below `root`, with the files' contents.
std::map<QString, QByteArray> tree(const QString& root)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        QFile file(info.filePath());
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
    QStringList paths;
    for (const auto& [path, bytes] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            paths.append(QStringLiteral("gone: ") + path);
        else if (now->second != bytes)
            paths.append(QStringLiteral("changed: ") + path);
    }
    for (const auto& [path, bytes] : after) {
        if (!before.count(path))
            paths.append(QStringLiteral("added: ") + path);
    }
    return paths;
}

TEST_F(CheckBinary, WritesNothing)
{
    pos.writeGoods(kMixed);
    addRawCodeTarget();
    // The installation folder holds the data folder.
    const std::map<QString, QByteArray> listed = tree(pos.installDir());
    ASSERT_TRUE(listed.count(pos.goodsPath()));
    EXPECT_EQ(runCheck({}).exitCode, 1);
    EXPECT_EQ(runCheck({QStringLiteral("--csv")}).exitCode, 1);
    EXPECT_EQ(differences(listed, tree(pos.installDir())), QStringList());

    // An engine error part-way through the walk.
    {
        GoodsFile file(pos.goodsPath());
        file.exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"金額１０\" = 'abc' WHERE "
                                 "\"商品コード\" = '100000000004'"));
    }
    const std::map<QString, QByteArray> unreadable = tree(pos.installDir());
    EXPECT_EQ(runCheck({}).exitCode, 2);
    EXPECT_EQ(differences(unreadable, tree(pos.installDir())), QStringList());
    EXPECT_FALSE(QFile::exists(pos.logPath()));
}

TEST_F(CheckBinary, RunsBesideAReplacementThatHoldsTheInstallation)
{
    pos.writeGoods(kMixed);
    const Result<std::unique_ptr<RunLock>> held = RunLock::tryAcquire(pos.logPath());
    ASSERT_TRUE(held) << held.error().text().toStdString();
    const QByteArray log = TestFiles::read(pos.logPath());

    const Outcome outcome = runCheck({});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("100000000010")));
    EXPECT_EQ(TestFiles::read(pos.logPath()), log);
}

TEST_F(CheckBinary, ATerminalShowsWhatAPipeGets)
{
    pos.writeGoods(kMixed);
    const Outcome piped = runCheck({});
    ASSERT_EQ(piped.exitCode, 1);

    const QByteArray program(TRELVANIK_CHECK_BIN);
    const ChildProgram::TerminalOutcome ran = ChildProgram::runOnTerminal(program, {});
    const QByteArray& shown = ran.shown;
    ASSERT_TRUE(WIFEXITED(ran.status));
    EXPECT_EQ(WEXITSTATUS(ran.status), 1);
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(QString::fromUtf8(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
              piped.out);
}

} // namespace
