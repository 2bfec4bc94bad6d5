// The price replacement from the list window's F10, over a real goods master and log.
#include "GoodsFile.h"
#include "Guards.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "Program.h"
#include "ReadOnlyPath.h"
#include "ScriptedDialogs.h"
#include "TestFiles.h"
#include "goods/GoodsMaster.h"
#include "goods/SqliteGoodsMaster.h"
#include "job/PriceExchange.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "review/ResultGridModel.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QString kQuestion = QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？");
const QString kDone = QStringLiteral("入れ替え終了しました");
const QString kBackupFailed =
    QStringLiteral("データのバックアップに失敗しました\n処理を中断します");

// Three goods, the second one a target (金額１０ < 金額９).
void writeThreeGoods(PosFixture& pos)
{
    pos.writeSettings();
    pos.writeStandardTaxRates();
    // Each entry is code, name, 金額１０, 金額９. Only 1030 < 1050 makes a target; 1100 and 550 are above
    // their 1080 and 540. The target lies between two goods that must stay as they are, so an
    // exchange that hits the wrong row shows up in the tests.
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("一"), 1100, 1080},
                    {QStringLiteral("100000000002"), QStringLiteral("二"), 1030, 1050},
                    {QStringLiteral("100000000003"), QStringLiteral("三"), 550, 540}});
}

// Runs SQL on the goods master from a second connection, as another program would.
void changeGoodsMaster(const PosFixture& pos, const QString& sql)
{
    {
        // The inner block destroys the connection handle and the query before removeDatabase,
        // which Qt requires: a connection removed while still in use leaves its queries broken. A
        // failed ASSERT leaves only this helper, so the calling test goes on with the failure
        // recorded.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
    }
    QSqlDatabase::removeDatabase("other");
}

// Cuts the log after the first entry that is exactly "検索開始", leaving that entry out as well:
// start-up, 検索開始, A, B gives A, B. Without such an entry the whole log comes back.
QStringList messagesAfterSearch(const PosFixture& pos)
{
    QStringList all = LogLines::messages(pos.logPath());
    const qsizetype start = all.indexOf(QStringLiteral("検索開始"));
    return start < 0 ? all : all.mid(start + 1);
}

// Needs a living Program that passed the date gate, since frmList is its list window. An unknown
// name gives null, and the callers use the result unchecked.
QLabel* listLabel(const char* name)
{
    return frmList->findChild<QLabel*>(QLatin1String(name));
}

// The key goes to the grid, not to the window. The call returns only when the run and its boxes
// are over, so the answers must be queued before it and the results can be checked right after it.
void pressOnList(Qt::Key key)
{
    QTest::keyClick(frmList->stg(), key);
}

// The step is scheduled first because F10 on the main window shows the list modally and comes back
// only when the list closes. The step runs inside that display, so it has to close the list
// itself, by done(0) or F1. For the same reason it can capture the test's locals by reference.
void searchThen(const std::function<void()>& onList)
{
    Program::whenListShown(onList);
    Program::pressF10OnMainWindow();
}

// A message as a level-2 log entry keeps it: its first 94 CP932 bytes.
QString asLogged(const QString& message)
{
    // Counts bytes, not characters: 50 full-width characters are 100 bytes, of which 94, or 47
    // characters, are kept. With one ASCII character in front, the cut falls inside the 47th
    // full-width one, so the expected text has to go through the same encoding and decoding. The
    // padding added to short messages is trimmed off again.
    return Cp932::decode(Cp932::encode(message).left(94).leftJustified(94, ' ')).trimmed();
}

// The last log entry is the error box's text at level 2.
void expectStopLogged(const PosFixture& pos, const ScriptedDialogs& dialogs)
{
    // Compares the newest log entry with the newest box, so it must be called before another run
    // adds to either. The two ASSERTs guard last(), which must not be called on an empty list.
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    ASSERT_FALSE(entries.isEmpty());
    ASSERT_FALSE(dialogs.asked().isEmpty());
    EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
    EXPECT_EQ(entries.last().message, asLogged(dialogs.asked().last().text));
}

// Looks for the parent folder of the backups only; it does not tell whether a copy inside it is
// complete.
bool backupMade(const PosFixture& pos)
{
    return QDir(pos.installDir() + QStringLiteral("/PendrikBAK")).exists();
}

} // namespace

// Answering "No" must leave no trace: the labels stay as the search left them, F10 stays enabled,
// and log, backup folder and goods are unchanged.
TEST(PriceReplacement, AnsweringNoChangesNothing)
{
    PosFixture pos;
    writeThreeGoods(pos);
    // Read before the program starts, so the comparison at the end covers start-up and search as
    // well as the refused run.
    const QList<Demo::Goods> before = pos.readGoods();
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        dialogs.expect(kQuestion, DialogAnswer::No, QStringLiteral("確認"));
        pressOnList(Qt::Key_F10);
        EXPECT_TRUE(listLabel("Label1")->isVisible());
        EXPECT_FALSE(listLabel("Label3")->isVisible());
        EXPECT_TRUE(frmList->btnF10()->isEnabled());
        // Closes the modal list. Until then the F10 press on the main window does not return, and
        // the checks below are not reached.
        frmList->done(0);
    });
    EXPECT_EQ(messagesAfterSearch(pos), QStringList());
    EXPECT_FALSE(QDir(pos.installDir() + QStringLiteral("/PendrikBAK")).exists());
    EXPECT_EQ(pos.readGoods(), before);
}

// Follows one target through the grid, the goods master and the log, then leaves by F1 so that the
// program's end is covered too.
TEST(PriceReplacement, ExchangesTheTargetLogsItAndRewritesOnlyItsRow)
{
    PosFixture pos;
    writeThreeGoods(pos);
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        dialogs.expect(kQuestion, DialogAnswer::Yes).expect(kDone, DialogAnswer::Ok, "確認");
        pressOnList(Qt::Key_F10);
        const ResultGridModel& stg = *frmList->stgModel();
        // Cells are addressed by column, then row, and row 0 is the header, so row 2 is the second
        // goods. Column 2 holds 金額１０, column 3 金額９ and column 4 the target mark, which stays after
        // the exchange.
        EXPECT_EQ(stg.cell(2, 2), QStringLiteral("1050"));
        EXPECT_EQ(stg.cell(3, 2), QStringLiteral("1030"));
        EXPECT_EQ(stg.cell(4, 2), QStringLiteral("flg"));
        EXPECT_EQ(stg.cell(2, 1), QStringLiteral("1100"));
        EXPECT_EQ(stg.cell(3, 3), QStringLiteral("540"));
        EXPECT_FALSE(frmList->btnF10()->isEnabled());
        EXPECT_EQ(listLabel("Label3")->text(), QStringLiteral("入れ替え終了"));
        EXPECT_FALSE(listLabel("Label1")->isVisible());
        // After the run F10 does nothing and F1 ends without a question.
        pressOnList(Qt::Key_F10);
        // Reaches the endProgram hook that Program installs, which sets `ended` and closes the
        // list. That is why this step needs no done(0).
        pressOnList(Qt::Key_F1);
    });
    EXPECT_TRUE(program.ended);
    const QList<Demo::Goods> goods = pos.readGoods();
    EXPECT_EQ(goods[0].price10, 1100);
    EXPECT_EQ(goods[1].price10, 1050);
    EXPECT_EQ(goods[1].price9, 1030);
    EXPECT_EQ(goods[2].price10, 550);

    // One target gives four entries: backup start with its folder, backup end, the goods, and the
    // closing count. The goods without an exchange leave no entry.
    const QStringList lines = messagesAfterSearch(pos);
    ASSERT_EQ(lines.size(), 4);
    // The folder name is the test clock's time, 2019-10-01 09:00:00, written as digits without
    // separators.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("バックアップ開始     ") + pos.installDir() +
                                    QStringLiteral("/PendrikBAK/20191001090000")));
    EXPECT_EQ(lines[1], QStringLiteral("バックアップ終了"));
    // The entry gives the prices as they are after the exchange: 1050 was 金額９ before the run and
    // is now 金額１０.
    EXPECT_EQ(lines[2],
              QStringLiteral(
                  "商品コード：100000000002     金額１０：1050     金額９：1030     入れ替え"));
    EXPECT_EQ(lines[3], QStringLiteral("1件補正  金額１０より金額９の方が大きい価格を入れ替え"));
}

// Runs the search and the exchange without any window, so the captions can be collected directly
// from the callback.
TEST(PriceReplacement, ProgressCaptionsCountEveryDataRow)
{
    PosFixture pos;
    writeThreeGoods(pos);
    auto goods = pos.goodsMaster();
    SearchState state;
    // The search fills `state` with the result rows and with the two price fields that the
    // exchange is given below. It has to run first, or the exchange has no rows to go through.
    CorrectionSearch(*goods, 0, state).run();
    LogOutPut log(pos.logPath());
    goods->open();
    PriceExchange exchange(state.results, *goods, log, state.newPriceField, state.oldPriceField);
    QStringList captions;
    exchange.showProgress = [&](const QString& caption) { captions.append(caption); };
    exchange.exchangeTargets();
    // The percentage is rows done times 100 over all rows, cut to a whole number: 1 of 3 gives 33,
    // 2 of 3 gives 66. Rows that are no target count as well, which is why there are three
    // captions for a single exchange.
    EXPECT_EQ(captions,
              (QStringList{QStringLiteral("進捗状況 33 %"), QStringLiteral("進捗状況 66 %"),
                           QStringLiteral("進捗状況 100 %")}));
    EXPECT_EQ(exchange.exchangedCount(), 1);
}

TEST(PriceReplacement, AFailedBackupStopsBeforeTheGoodsMasterAndLeavesF10Enabled)
{
    PosFixture pos;
    writeThreeGoods(pos);
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        // A folder among the data files makes the backup fail, since it takes files only. It is
        // made once the list is shown, so the search has already run on a normal data folder.
        QDir().mkpath(pos.dataDir() + QStringLiteral("/GOODSOLD"));
        // The fixed text, then the cause: which entry, and why.
        dialogs.expect(kQuestion, DialogAnswer::Yes)
            .expect(kBackupFailed + QStringLiteral("\n") + pos.dataDir() +
                    QStringLiteral("/GOODSOLD: ファイルではなくフォルダです"));
        pressOnList(Qt::Key_F10);
        // Entry 0 is the question and entry 1 the error box. value() gives a default entry if the
        // box did not come, so the check fails instead of reading past the end.
        EXPECT_EQ(dialogs.asked().value(1).icon, DialogIcon::Error);
        EXPECT_TRUE(frmList->btnF10()->isEnabled());
        EXPECT_TRUE(listLabel("Label3")->isVisible());
        // The label keeps the stage in which the run stopped. A stop in the write check before the
        // backup leaves Label1 showing instead, as the tests with an unwritable goods master
        // expect.
        EXPECT_EQ(listLabel("Label3")->text(), QStringLiteral("バックアップ中"));
        EXPECT_FALSE(listLabel("Label1")->isVisible());
        frmList->done(0);
    });
    EXPECT_EQ(pos.readGoods().value(1).price10, 1030);
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    // A failed backup writes two entries at error level, the fixed message and then its cause. The
    // size is asserted first because the second-last entry is indexed directly.
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[entries.size() - 2].message, QStringLiteral("バックアップに失敗"));
    EXPECT_EQ(entries[entries.size() - 2].tag, QStringLiteral("[ERR]"));
    // The cause, as the log cuts it.
    EXPECT_TRUE((pos.dataDir() + QStringLiteral("/GOODSOLD: ファイルではなくフォルダです"))
                    .startsWith(entries.last().message))
        << entries.last().message.toStdString();
    EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
}

TEST(PriceReplacement, MissingChangedAndRefusedRecordsAreLoggedAndLeftAlone)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    // All four are targets, so each reaches the exchange, and the three that are spoiled below
    // fail in three different ways.
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("消える"), 100, 200},
                    {QStringLiteral("100000000002"), QStringLiteral("変わる"), 300, 400},
                    {QStringLiteral("100000000003"), QStringLiteral("拒む"), 500, 600},
                    {QStringLiteral("100000000004"), QStringLiteral("普通"), 700, 800}});
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        // The changes are made after the search, so the list still holds the four goods as they
        // were and the run meets records that differ from it.
        changeGoodsMaster(pos, "DELETE FROM GOODSMST WHERE \"商品コード\" = '100000000001'");
        changeGoodsMaster(
            pos, "UPDATE GOODSMST SET \"金額１０\" = 333 WHERE \"商品コード\" = '100000000002'");
        // ABORT undoes only the refused UPDATE and leaves the surrounding transaction open, so one
        // refused record does not take the others with it. The fourth goods, which comes after it,
        // is still exchanged.
        changeGoodsMaster(pos, "CREATE TRIGGER refuse BEFORE UPDATE ON GOODSMST "
                               "WHEN OLD.\"商品コード\" = '100000000003' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        dialogs.expect(kQuestion, DialogAnswer::Yes)
            .expect(
                QStringLiteral("入れ替え対象4件のうち1件を入れ替えました\n"
                               "3件は入れ替えられませんでした（商品コードはログに記録しています）\n"
                               "プログラムを起動し直して検索すると、残りの商品が一覧に出ます"),
                DialogAnswer::Ok, QStringLiteral("警告"));
        pressOnList(Qt::Key_F10);
        EXPECT_EQ(dialogs.asked().value(1).icon, DialogIcon::Warning);
        // A run that gets to its end disables F10 even when some goods failed. The remaining ones
        // need a new start and a new search, as the box says.
        EXPECT_FALSE(frmList->btnF10()->isEnabled());
        const ResultGridModel& stg = *frmList->stgModel();
        // Only the exchanged row shows exchanged prices.
        EXPECT_EQ(stg.cell(2, 1), QStringLiteral("100"));
        EXPECT_EQ(stg.cell(2, 2), QStringLiteral("300"));
        EXPECT_EQ(stg.cell(2, 3), QStringLiteral("500"));
        EXPECT_EQ(stg.cell(2, 4), QStringLiteral("800"));
        frmList->done(0);
    });
    // The deleted goods is gone, so index 0 is now code 100000000002. It keeps the foreign 333
    // with its old 400: a price changed since the search is not overwritten.
    const QList<Demo::Goods> goods = pos.readGoods();
    ASSERT_EQ(goods.size(), 3);
    EXPECT_EQ(goods[0].price10, 333);
    EXPECT_EQ(goods[0].price9, 400);
    EXPECT_EQ(goods[1].price10, 500);
    EXPECT_EQ(goods[2].price10, 800);
    EXPECT_EQ(goods[2].price9, 700);

    QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    // The run's last five entries in grid order: three failures, one exchange, and the closing
    // count, which counts only the exchanged goods.
    entries = entries.mid(entries.size() - 5);
    EXPECT_EQ(entries[0].message, QStringLiteral("商品コード：100000000001：該当なし"));
    EXPECT_EQ(entries[0].tag, QStringLiteral("[ERR]"));
    EXPECT_EQ(entries[1].message, QStringLiteral("商品コード：100000000002：更新失敗"));
    EXPECT_EQ(entries[1].tag, QStringLiteral("[ERR]"));
    EXPECT_EQ(entries[2].message, QStringLiteral("商品コード：100000000003：更新失敗"));
    EXPECT_EQ(
        entries[3].message,
        QStringLiteral("商品コード：100000000004     金額１０：800     金額９：700     入れ替え"));
    EXPECT_EQ(entries[4].message,
              QStringLiteral("1件補正  金額１０より金額９の方が大きい価格を入れ替え"));
}

TEST(PriceReplacement, TheTargetsOnlyListKeepsThePricesFromBeforeTheRun)
{
    PosFixture pos;
    writeThreeGoods(pos);
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        // Switches to the list of targets, which has a grid and a model of its own; the F10 below
        // therefore goes to stg2.
        frmList->findChild<QRadioButton*>(QStringLiteral("grpItem1"))->click();
        dialogs.expect(kQuestion, DialogAnswer::Yes).expect(kDone);
        QTest::keyClick(frmList->stg2(), Qt::Key_F10);
        const ResultGridModel& stg2 = *frmList->stg2Model();
        // The header and the single target. The same goods is row 1 here and row 2 in the full
        // list, and after the run the two show different prices for it: 1030 here, 1050 there.
        EXPECT_EQ(stg2.gridRowCount(), 2);
        EXPECT_EQ(stg2.cell(2, 1), QStringLiteral("1030"));
        EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1050"));
        frmList->done(0);
    });
    EXPECT_EQ(pos.readGoods().value(1).price10, 1050);
}

TEST(PriceReplacement, ALockedGoodsMasterStopsTheRunAndASecondRunFinishesIt)
{
    const ShortLockWait lockWait;
    PosFixture pos;
    writeThreeGoods(pos);
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker");
            db.setDatabaseName(pos.goodsPath());
            ASSERT_TRUE(db.open());
            QSqlQuery lock(db);
            // Takes SQLite's write lock at once without changing anything. Others can still read
            // the goods master, but none can begin to write until the ROLLBACK.
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            dialogs.expect(kQuestion, DialogAnswer::Yes)
                .expectContaining(QStringLiteral("GOODSMST"));
            pressOnList(Qt::Key_F10);
            EXPECT_TRUE(frmList->btnF10()->isEnabled());
            EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1030"));
            // Found before the backup: nothing copied, and the log says why the run stopped.
            EXPECT_FALSE(backupMade(pos));
            expectStopLogged(pos, dialogs);
            // The lock has to be given up, and its query and connection destroyed, before the
            // second F10; otherwise that run would stop in the same way.
            lock.exec(QStringLiteral("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase("locker");
        // The next run, a second later, backs up into a folder of its own.
        Clock::setFixed(QDateTime(QDate(2019, 10, 1), QTime(9, 0, 1)));
        // The second run works from the same grid, without a new search: the stopped run left both
        // the listed prices and the records as they were.
        dialogs.expect(kQuestion, DialogAnswer::Yes).expect(kDone);
        pressOnList(Qt::Key_F10);
        EXPECT_FALSE(frmList->btnF10()->isEnabled());
        EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1050"));
        frmList->done(0);
    });
    EXPECT_EQ(pos.readGoods().value(1).price10, 1050);
    EXPECT_EQ(pos.readGoods().value(1).price9, 1030);
}

// The write check held up by another program's lock past its bound: the list says it waits,
// the call is cancelled (the monotonic clock moved on by the test), the run stops with the
// bound as its cause before anything is copied or changed, and F10 is there for a new run.
TEST(PriceReplacement, AWriteCheckHeldUpPastItsBoundStopsTheRunWithItsCause)
{
    PosFixture pos;
    writeThreeGoods(pos);
    FixedElapsed clock;
    ScriptedDialogs dialogs;
    const QString bound = QStringLiteral("商品マスタが 30 秒以上応答しないため中止しました");
    Program program;
    QString waiting;
    qint64 advanced = 0;
    QTimer stall;
    // Fires while F10 is still being handled, because the list keeps processing events as the
    // write check waits. This is how the test both watches the label and moves the clock during
    // the run.
    QObject::connect(&stall, &QTimer::timeout, [&] {
        if (!frmList || !frmList->isVisible())
            return;
        // The text is kept in `waiting` as soon as it is seen on the visible label, because the
        // label may show something else once the run has stopped.
        if (listLabel("Label3")->text() == QStringLiteral("商品マスタの応答を待っています") &&
            listLabel("Label3")->isVisible())
            waiting = listLabel("Label3")->text();
        // Slowly until the list says it waits, then at once on past the bound (30 s) and short
        // of the question for a call no cancel ends (40 s).
        if (advanced < 35000) {
            // If the label appears after 1000 ms, the next step is 34000 and lands on 35000,
            // between the two limits. If it does not appear, 140 steps of 250 reach the same
            // 35000, so the run is still cancelled and the check of `waiting` reports the missing
            // text.
            const qint64 step = waiting.isEmpty() ? 250 : 35000 - advanced;
            clock.advance(step);
            advanced += step;
        }
    });
    searchThen([&] {
        GoodsFile other(pos.goodsPath());
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        dialogs.expect(kQuestion, DialogAnswer::Yes).expectContaining(bound);
        // Started only when the lock is held and the answers are queued, so the clock does not
        // move during the search.
        stall.start(10);
        pressOnList(Qt::Key_F10);
        stall.stop();
        other.exec(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(waiting, QStringLiteral("商品マスタの応答を待っています"));
        EXPECT_TRUE(dialogs.asked().value(1).text.startsWith(bound));
        EXPECT_TRUE(frmList->btnF10()->isEnabled());
        EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1030"));
        EXPECT_FALSE(backupMade(pos));
        expectStopLogged(pos, dialogs);
        frmList->done(0);
    });
    EXPECT_EQ(pos.readGoods().value(1).price10, 1030);
}

// Runs both ways of being unwritable through the same checks, each with a fixture and program of
// its own. The list must look as it did before F10, with no backup made.
TEST(PriceReplacement, AGoodsMasterThatCannotBeWrittenStopsTheRunBeforeTheBackup)
{
    if (!ReadOnlyPath::possible())
        GTEST_SKIP() << "this machine cannot make a folder read-only for the test";
    struct Case
    {
        const char* what;
        bool folder; // else the file
        QString cause;
    };
    // SQLite reports the two differently. A read-only file is refused as a database that cannot be
    // written; in a read-only folder it is the journal beside the file that cannot be created.
    const Case cases[] = {{"read-only file", false, QStringLiteral("readonly database")},
                          {"read-only folder", true, QStringLiteral("unable to open")}};
    for (const Case& c : cases) {
        PosFixture pos;
        writeThreeGoods(pos);
        // Compares the whole file byte for byte, so a change that leaves the goods themselves
        // equal would be noticed too.
        const QByteArray before = TestFiles::read(pos.goodsPath());
        ScriptedDialogs dialogs;
        Program program;
        searchThen([&] {
            {
                ReadOnlyPath readOnly(c.folder ? pos.dataDir() : pos.goodsPath());
                dialogs.expect(kQuestion, DialogAnswer::Yes).expectContaining(c.cause);
                pressOnList(Qt::Key_F10);
            }
            EXPECT_TRUE(dialogs.asked().last().text.contains(pos.goodsPath())) << c.what;
            EXPECT_EQ(dialogs.asked().last().icon, DialogIcon::Error) << c.what;
            EXPECT_TRUE(frmList->btnF10()->isEnabled()) << c.what;
            EXPECT_TRUE(listLabel("Label1")->isVisible()) << c.what;
            EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1030")) << c.what;
            frmList->done(0);
        });
        EXPECT_FALSE(backupMade(pos)) << c.what;
        EXPECT_EQ(TestFiles::read(pos.goodsPath()), before) << c.what;
        expectStopLogged(pos, dialogs);
        EXPECT_FALSE(messagesAfterSearch(pos).contains(QStringLiteral("バックアップ開始")))
            << c.what;
    }
}

TEST(PriceReplacement, AnErrorOfTheWholeGoodsMasterMidRunStopsItWithTheEnginesMessage)
{
    if (!ReadOnlyPath::possible())
        GTEST_SKIP() << "this machine cannot make a folder read-only for the test";
    PosFixture pos;
    writeThreeGoods(pos);
    ScriptedDialogs dialogs;
    Program program;
    // Declared outside the step so that the timer's callback can fill it in the middle of the run
    // and the step can release it afterwards.
    std::unique_ptr<ReadOnlyPath> readOnly;
    searchThen([&] {
        // Once the backup is done, the data folder turns read-only: no journal can be made, so
        // no record can be stored any more.
        QTimer watch;
        // The log is the signal for the right moment: the callback reads it on each pass of the
        // event loop and acts on the backup's end entry. The check of `readOnly` keeps it from
        // acting twice.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!readOnly && LogLines::messages(pos.logPath()).contains("バックアップ終了"))
                readOnly = std::make_unique<ReadOnlyPath>(pos.dataDir());
        });
        watch.start(0);
        // The exchange runs beside this thread: the store or the commit that meets the
        // read-only folder first stops the run, with the engine's word for it.
        dialogs.expect(kQuestion, DialogAnswer::Yes)
            .expectContaining(QStringLiteral("GOODSMST.DB"));
        pressOnList(Qt::Key_F10);
        watch.stop();
        ASSERT_TRUE(readOnly);
        readOnly.reset();
        EXPECT_TRUE(frmList->btnF10()->isEnabled());
        EXPECT_EQ(frmList->stgModel()->cell(2, 2), QStringLiteral("1030"));
        frmList->done(0);
    });
    // Unlike a stop in the write check, this one comes after the backup, so the copy exists
    // although no goods was changed.
    EXPECT_TRUE(backupMade(pos));
    EXPECT_EQ(pos.readGoods().value(1).price10, 1030);
    const QStringList lines = messagesAfterSearch(pos);
    // Backup start, backup end and the error. An entry for the goods would be wrong here, because
    // its exchange was not committed.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("バックアップ終了"));
    expectStopLogged(pos, dialogs);
}

TEST(PriceReplacement, AGoodsWhoseCodeIsNoValidTextOrWhosePriceIsEmptyIsExchanged)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("空"), 0, 1050}});
    const QByteArray rawCode("10000000000\xff", 12);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "edit");
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // Has no WHERE because the table holds a single record at this point. The raw record is
        // inserted afterwards and so keeps its 1030.
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = NULL")));
        // A byte array is bound as a blob; the CAST makes it text without altering its bytes. That
        // gives a text code containing FF, a byte that does not occur in UTF-8.
        ASSERT_TRUE(query.prepare(QStringLiteral(
            "INSERT INTO GOODSMST (\"商品コード\", \"商品名\", \"金額１０\", \"金額９\") "
            "VALUES (CAST(? AS TEXT), '生', 1030, 1050)")));
        query.addBindValue(rawCode);
        ASSERT_TRUE(query.exec());
    }
    QSqlDatabase::removeDatabase("edit");
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        const ResultGridModel& stg = *frmList->stgModel();
        ASSERT_EQ(stg.gridRowCount(), 3);
        // The empty price is listed as 0 and marked, being below the other.
        EXPECT_EQ(stg.cell(2, 1), QStringLiteral("0"));
        EXPECT_EQ(stg.cell(4, 1), QStringLiteral("flg"));
        // The grid shows a replacement character for the FF byte. Turned back into UTF-8 that
        // character is three other bytes, so looking up the record by the listed text would miss
        // it.
        EXPECT_EQ(stg.cell(0, 2), QString::fromUtf8(rawCode));
        EXPECT_EQ(stg.cell(4, 2), QStringLiteral("flg"));
        dialogs.expect(kQuestion, DialogAnswer::Yes).expect(kDone, DialogAnswer::Ok, "確認");
        pressOnList(Qt::Key_F10);
        EXPECT_EQ(stg.cell(2, 1), QStringLiteral("1050"));
        // The empty price comes out of the exchange as the 0 it was listed with, in the grid and
        // in the record, not as an empty value again.
        EXPECT_EQ(stg.cell(3, 1), QStringLiteral("0"));
        EXPECT_EQ(stg.cell(2, 2), QStringLiteral("1050"));
        frmList->done(0);
    });
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // hex over the blob shows the stored bytes themselves, which reading the code as text
        // would hide. Sorting puts 31 before FF, so the order of the two rows is fixed.
        ASSERT_TRUE(query.exec(QStringLiteral(
            "SELECT hex(CAST(\"商品コード\" AS BLOB)), \"金額１０\", \"金額９\" FROM GOODSMST "
            "ORDER BY \"商品コード\"")));
        QStringList rows;
        while (query.next())
            rows.append(query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString() +
                        QLatin1Char(' ') + query.value(2).toString());
        // The record with the raw code was changed, and no other record was made.
        EXPECT_EQ(rows, QStringList({QStringLiteral("313030303030303030303031 1050 0"),
                                     QStringLiteral("3130303030303030303030FF 1050 1030")}));
    }
    QSqlDatabase::removeDatabase("check");
    EXPECT_FALSE(LogLines::messages(pos.logPath()).filter(QStringLiteral("該当なし")).size() > 0);
}

// Works without windows, so the log holds only what the exchange writes and can be compared as a
// whole.
TEST(PriceReplacement, ACommitThatFailsStopsTheRunAndNothingOfItsGroupIsKeptOrLogged)
{
    PosFixture pos;
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("一"), 1, 2},
                    {QStringLiteral("100000000002"), QStringLiteral("二"), 3, 4},
                    {QStringLiteral("100000000003"), QStringLiteral("三"), 5, 6}});
    SqliteGoodsMaster goods(pos.goodsPath(), 50);
    SearchState state;
    CorrectionSearch(goods, 0, state).run();
    LogOutPut log(pos.logPath());
    goods.open();

    // Once the first group has committed, another program starts reading: the next commit
    // cannot take the file for writing within the wait.
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "reader");
    reader.setDatabaseName(pos.goodsPath());
    ASSERT_TRUE(reader.open());
    QSqlQuery reading(reader);
    {
        PriceExchange exchange(state.results, goods, log, state.newPriceField, state.oldPriceField);
        // One store per group makes each exchange a transaction of its own, so the callback comes
        // between the first commit and the second.
        exchange.caps.stores = 1;
        // Called after every row, once its group has committed.
        exchange.showProgress = [&](const QString&) {
            // Begins the read only once: on later calls the connection is already in a
            // transaction, so transaction() fails and the callback returns.
            if (!reader.transaction())
                return;
            // Reading inside the transaction takes a shared lock, which is kept until the rollback
            // below. A writer can still prepare its change beside it but cannot complete the
            // commit.
            reading.exec(QStringLiteral("SELECT COUNT(*) FROM GOODSMST"));
            reading.next();
        };
        bool stopped = false;
        try {
            exchange.exchangeTargets();
        } catch (const AppError& error) {
            stopped = true;
            EXPECT_TRUE(error.message().contains(QStringLiteral("ロック")))
                << error.message().toStdString();
        }
        EXPECT_TRUE(stopped);
        // The second goods was stored but its commit failed, so it is neither counted nor logged,
        // and the file still has its 3.
        EXPECT_EQ(exchange.exchangedCount(), 1);
    }
    // The statement is finished before its transaction is rolled back. Only then is the shared
    // lock gone and the next run able to commit.
    reading.finish();
    reader.rollback();
    EXPECT_EQ(LogLines::messages(pos.logPath()),
              QStringList{QStringLiteral(
                  "商品コード：100000000001     金額１０：2     金額９：1     入れ替え")});
    EXPECT_EQ(pos.readGoods().value(1).price10, 3);

    // The same grid a second time: the first goods holds its exchange already, the rest follow.
    PriceExchange again(state.results, goods, log, state.newPriceField, state.oldPriceField);
    again.exchangeTargets();
    // All three count, including the first, whose record already holds 2 and 1. Running the same
    // grid again therefore completes a stopped run.
    EXPECT_EQ(again.exchangedCount(), 3);
    const QList<Demo::Goods> after = pos.readGoods();
    EXPECT_EQ(after.value(1).price10, 4);
    EXPECT_EQ(after.value(2).price9, 5);
    reader.close();
    // The variable has to let go of the connection before its name can be removed.
    reader = QSqlDatabase();
    QSqlDatabase::removeDatabase("reader");
}

TEST(PriceReplacement, OneRunAtATimeTheSecondInstanceIsToldAndChangesNothing)
{
    PosFixture pos;
    writeThreeGoods(pos);
    const QByteArray before = TestFiles::read(pos.goodsPath());
    ScriptedDialogs dialogs;
    Program program;
    searchThen([&] {
        {
            // Another instance of the program is exchanging in this installation.
            const Result<std::unique_ptr<RunLock>> other = RunLock::tryAcquire(pos.logPath());
            ASSERT_TRUE(other) << other.error().text().toStdString();
            const QStringList logBefore = LogLines::messages(pos.logPath());
            dialogs.expect(kQuestion, DialogAnswer::Yes)
                .expectContaining(QStringLiteral("入れ替えを始められません"));
            pressOnList(Qt::Key_F10);
            EXPECT_EQ(dialogs.asked().last().caption, QStringLiteral("警告"));
            EXPECT_EQ(dialogs.asked().last().icon, DialogIcon::Warning);
            EXPECT_TRUE(frmList->btnF10()->isEnabled());
            // The refusal comes before the labels change, so the list looks as it did before F10
            // and the run can be tried again.
            EXPECT_TRUE(listLabel("Label1")->isVisible());
            // The refusal is logged, at level 2, and nothing else.
            const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
            ASSERT_EQ(entries.size(), logBefore.size() + 1);
            EXPECT_TRUE(
                entries.last().message.startsWith(QStringLiteral("入れ替えを始められません: ")));
            EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
        }
        EXPECT_FALSE(backupMade(pos));
        EXPECT_EQ(TestFiles::read(pos.goodsPath()), before);

        // Once the other run is over, this one runs and holds the lock to its end.
        bool heldAtTheEnd = false;
        dialogs.expect(kQuestion, DialogAnswer::Yes).expect(kDone);
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // Once the backup has ended, each pass tries to take the lock; failing to get it means
            // that the run has it. Every pass overwrites the result, so the last one before the
            // run's end decides. A lock gained by the attempt is released at once.
            if (LogLines::messages(pos.logPath()).contains(QStringLiteral("バックアップ終了")))
                heldAtTheEnd = !RunLock::tryAcquire(pos.logPath());
        });
        probe.start(0);
        pressOnList(Qt::Key_F10);
        probe.stop();
        EXPECT_TRUE(heldAtTheEnd);
        EXPECT_FALSE(frmList->btnF10()->isEnabled());
        EXPECT_TRUE(RunLock::tryAcquire(pos.logPath())) << "released after the run";
        frmList->done(0);
    });
    EXPECT_EQ(pos.readGoods().value(1).price10, 1050);
}
