// The undo window through its keys, on the backup of a real exchange run: the run's goods put
// back (its own backup first, its log lines), goods changed since left alone, a folder it
// refuses greyed, a No that changes nothing, a stop that shows its cause.
#include "undo/UndoWindow.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "ScriptedDialogs.h"
#include "job/CorrectionSearch.h"
#include "job/ReplacementJob.h"
#include "job/RunState.h"
#include "log/LogOutPut.h"
#include "log/RunLock.h"
#include "platform/Clock.h"
#include "settings/Installation.h"
#include "undo/UndoGridModels.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

Demo::Goods goods(const char* code, const char* name, qint32 price10, qint32 price9)
{
    return {QString::fromLatin1(code), QString::fromUtf8(name), price10, price9};
}

// Three targets ("金額１０" below "金額９" on an installation whose new rate is in "金額１０")
// and one goods in order.
const QList<Demo::Goods> kBeforeRun{
    goods("100000000001", "りんご", 1030, 1050),
    goods("100000000002", "みかん", 2160, 2200),
    goods("100000000003", "ぶどう", 540, 550),
    goods("100000000004", "なし", 800, 780),
};
// The fixed time of the exchange run, 2019/10/01 09:00:00, in the form that names its backup
// folder.
const QString kRunStamp = QStringLiteral("20191001090000");

// A cell without data gives an empty string, which is how the tests check that nothing is shown
// there.
QString cell(const QTableView* grid, int row, int column, int role = Qt::DisplayRole)
{
    return grid->model()->index(row, column).data(role).toString();
}

// Looks at the first column's text colour and takes it for the whole row.
bool greyed(const QTableView* grid, int row)
{
    return grid->model()->index(row, 0).data(Qt::ForegroundRole).value<QColor>() == kGreyText;
}

// Each test starts after a real exchange run, with the clock one day later and no window yet. A
// test can therefore change goods or backup folders before openWindow reads them.
class UndoWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings, tax rates and goods must be on disk before the run, which reads the
        // installation afresh.
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(kBeforeRun);
        exchangeTargets();
        // 1030 and 1050 have changed places when the run worked. A failed assertion inside
        // exchangeTargets returns from that method alone, so this check is what keeps the test
        // body from starting on unchanged goods.
        ASSERT_EQ(pos.readGoods()[0].price10, 1050) << "the run exchanged nothing";
        // The clerk comes later.
        clock.set(QDateTime(QDate(2019, 10, 2), QTime(10, 0)));
        installation = Installation::read();
    }

    // The real exchange run: search, backup (PendrikBAK/<now>), exchange, its log and record.
    void exchangeTargets()
    {
        auto program = std::make_unique<RunState>();
        RunState& state = *program;
        state.setInstallation(Installation::read());
        state.setLog(std::make_unique<LogOutPut>(state.installation().logPath()));
        CorrectionSearch search(state.tblGmst(), state.installation().pricing.GetUseUnitPrice(),
                                state.search());
        // The lambdas hold locals by reference and the outcome is read straight after the second
        // call, so this relies on run coming back when the work has ended. The search goes first
        // because it is given the state's goods table that the job then works from.
        state.worker().run([&search] { search.run(); });
        auto job = std::make_unique<ReplacementJob>(state);
        ReplacementJob::Outcome outcome;
        state.worker().run([&] { outcome = job->run(); });
        ASSERT_EQ(outcome.kind, ReplacementJob::Outcome::Kind::Finished)
            << outcome.cause.toStdString();
    }

    void openWindow()
    {
        window = std::make_unique<UndoWindow>(*installation);
        window->show();
        window->activateWindow();
        // Qt gives keyboard focus to a widget of the active window, so press would find no target
        // before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Reads the backups after the window is active, and the pending events are then handled so
        // that tests see the grids and the focus settled.
        window->reload();
        QApplication::processEvents();
    }

    // A key pressed on whatever has the focus, as the clerk presses it.
    void press(int key)
    {
        // Null when no window of the program has the focus; the assertion then reports it instead
        // of sending a key to nowhere.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The key is delivered before keyClick returns. Tests can therefore check goods, log and
        // folders on the line after press, with the message boxes already answered by the handler.
        QTest::keyClick(focused, Qt::Key(key));
    }

    QTableView* runs() const { return window->runsGrid(); }
    QTableView* goodsGrid() const { return window->goodsGrid(); }
    // The messages written after the first ones counted in `first`, so that the exchange run's own
    // lines stay out of the comparison.
    QStringList logSince(qsizetype first) const
    {
        return LogLines::messages(pos.logPath()).mid(first);
    }
    QStringList backupFolders() const
    {
        return QDir(pos.installDir() + QStringLiteral("/PendrikBAK"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    void changeGoods(const QString& sql)
    {
        // A connection name of its own keeps this one apart from any connection the program has
        // open on the same database.
        const QString name = QUuid::createUuid().toString();
        {
            // The inner scope ends the connection object before removeDatabase is called; Qt warns
            // of a connection still in use otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(pos.goodsPath());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(name);
    }

    PosFixture pos;
    // Starts at the time of kRunStamp; SetUp moves it on after the exchange.
    FixedClock clock{QDateTime(QDate(2019, 10, 1), QTime(9, 0))};
    std::optional<Installation> installation;
    // Declared last, so the window is destroyed before the installation, the clock and the folder
    // it works on.
    std::unique_ptr<UndoWindow> window;
};

TEST_F(UndoWindowTest, F10AndYesPutsTheRunBackWithItsOwnBackupAndLogLinesThenReadsAgain)
{
    openWindow();
    ASSERT_EQ(runs()->model()->rowCount(), 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("入れ替えの取り消し"));
    EXPECT_EQ(cell(runs(), 0, 0), QStringLiteral("2019/10/01 09:00:00"));
    // Column 1 counts the goods the run exchanged, column 2 those that can still be put back. They
    // are equal here because nothing has changed since the run.
    EXPECT_EQ(cell(runs(), 0, 1), QStringLiteral("3"));
    EXPECT_EQ(cell(runs(), 0, 2), QStringLiteral("3"));
    ASSERT_NE(window->selectedRun(), nullptr);
    EXPECT_EQ(window->selectedRun()->folder.stamp, kRunStamp);
    // The goods of the run with their prices now, under the list window's headers.
    ASSERT_EQ(goodsGrid()->model()->rowCount(), 3);
    const QAbstractItemModel& lower = *goodsGrid()->model();
    EXPECT_EQ(lower.headerData(2, Qt::Horizontal).toString(), QStringLiteral("税込(10%)"));
    EXPECT_EQ(lower.headerData(3, Qt::Horizontal).toString(), QStringLiteral("税込(8%)"));
    EXPECT_EQ(cell(goodsGrid(), 0, 0), QStringLiteral("100000000001"));
    EXPECT_EQ(cell(goodsGrid(), 0, 1), QStringLiteral("りんご"));
    // The run swapped 1030 and 1050, so the prices now read 1050 and 1030.
    EXPECT_EQ(cell(goodsGrid(), 0, 2), QStringLiteral("1050"));
    EXPECT_EQ(cell(goodsGrid(), 0, 3), QStringLiteral("1030"));
    EXPECT_EQ(cell(goodsGrid(), 0, 4), QStringLiteral("戻す"));
    // The price of a goods to be put back has a coloured background, its name has none.
    EXPECT_EQ(lower.index(0, 2).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 128, 128));
    EXPECT_FALSE(lower.index(0, 1).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(cell(goodsGrid(), 2, 1), QStringLiteral("ぶどう"));

    const qsizetype logBefore = LogLines::messages(pos.logPath()).size();
    // While the run's end is shown, F1 and F10 still do nothing, and the label shows the end of
    // the progress.
    QString statusAtEnd;
    bool stillRunning = false;
    QList<DialogRequest> asked;
    // A handler of its own rather than ScriptedDialogs, because the window has to be looked at and
    // sent keys while the closing box is still open.
    Dialogs::setHandler([&](const DialogRequest& request) {
        asked.append(request);
        if (request.yesNo)
            return DialogAnswer::Yes;
        // A hidden label is recorded as an empty string, so the later comparison fails for a label
        // with the right text that nobody could see.
        statusAtEnd =
            window->statusLabel()->isVisible() ? window->statusLabel()->text() : QString();
        stillRunning = window->isRunning();
        // Sent straight to the grid and not through press, which depends on where the focus is at
        // that moment.
        QTest::keyClick(window->runsGrid(), Qt::Key_F1);
        QTest::keyClick(window->runsGrid(), Qt::Key_F10);
        return DialogAnswer::Ok;
    });
    press(Qt::Key_F10);
    // The handler refers to locals of this test, so it is taken away as soon as the run is over.
    Dialogs::setHandler({});

    // The question and the closing notice. Had F10 been accepted while the notice was open, a
    // further question would have been recorded.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].text,
              QStringLiteral("選んだ入れ替えを取り消して、価格を元に戻しますがよろしいですか？"));
    EXPECT_EQ(asked[0].caption, QStringLiteral("確認"));
    EXPECT_EQ(asked[1].text, QStringLiteral("取り消しが終了しました"));
    EXPECT_EQ(asked[1].caption, QStringLiteral("確認"));
    EXPECT_EQ(statusAtEnd, QStringLiteral("進捗状況 100 %"));
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(window->isVisible()) << "F1 ended the program in the middle of the run";
    EXPECT_FALSE(window->statusLabel()->isVisible());

    EXPECT_EQ(pos.readGoods(), kBeforeRun);
    // The undo's own backup is named by the clock at its start, 2019/10/02 10:00:00.
    const QString ownBackup = pos.installDir() + QStringLiteral("/PendrikBAK/20191002100000");
    EXPECT_TRUE(QFile::exists(ownBackup + QStringLiteral("/GOODSMST.DB")));
    const QStringList log = logSince(logBefore);
    // Two lines for the backup, one for the start of the restore, three for the goods and one for
    // the count make seven.
    ASSERT_EQ(log.size(), 7) << log.join('\n').toStdString();
    EXPECT_EQ(log[0], QStringLiteral("バックアップ開始     ") + ownBackup);
    EXPECT_EQ(log[1], QStringLiteral("バックアップ終了"));
    EXPECT_EQ(log[2], QStringLiteral("復元開始     ") + pos.installDir() +
                          QStringLiteral("/PendrikBAK/") + kRunStamp);
    // The line gives the prices after the goods went back: 1030 and 1050, as before the exchange.
    EXPECT_EQ(log[3], QStringLiteral("商品コード：100000000001     金額１０：1030     金額９：1050"
                                     "     戻し"));
    EXPECT_TRUE(log[4].endsWith(QStringLiteral("戻し")));
    EXPECT_TRUE(log[5].endsWith(QStringLiteral("戻し")));
    EXPECT_EQ(log[6], QStringLiteral("3件復元"));

    // Read again: the restore's own backup on top, whose run can put the exchange back again;
    // the run itself has nothing left to put back.
    ASSERT_EQ(runs()->model()->rowCount(), 2);
    EXPECT_EQ(cell(runs(), 0, 0), QStringLiteral("2019/10/02 10:00:00"));
    EXPECT_EQ(cell(runs(), 0, 2), QStringLiteral("3"));
    EXPECT_EQ(cell(runs(), 1, 1), QStringLiteral("3"));
    // The run still lists its three goods, but their prices are already those of its backup, so
    // none is left to put back.
    EXPECT_EQ(cell(runs(), 1, 2), QStringLiteral("0"));
    // The selection has moved to the new top row instead of staying on the run just undone.
    EXPECT_EQ(window->selectedRun()->folder.stamp, QStringLiteral("20191002100000"));
}

TEST_F(UndoWindowTest, GoodsChangedOrRemovedSinceAreShownGreyLeftAloneAndCountedInAWarning)
{
    // The exchange left this goods at 2200 and 2160; with 2500 it matches neither the state after
    // the run nor the one before it.
    changeGoods(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = 2500 "
                               "WHERE \"商品コード\" = '100000000002'"));
    changeGoods(QStringLiteral("DELETE FROM GOODSMST WHERE \"商品コード\" = '100000000003'"));
    openWindow();
    EXPECT_EQ(cell(runs(), 0, 1), QStringLiteral("3"));
    // Of the three goods one was changed and one deleted, which leaves one to put back.
    EXPECT_EQ(cell(runs(), 0, 2), QStringLiteral("1"));
    ASSERT_EQ(goodsGrid()->model()->rowCount(), 3);
    EXPECT_EQ(cell(goodsGrid(), 0, 4), QStringLiteral("戻す"));
    EXPECT_FALSE(greyed(goodsGrid(), 0));
    EXPECT_EQ(cell(goodsGrid(), 1, 4), QStringLiteral("変更あり"));
    EXPECT_EQ(cell(goodsGrid(), 1, 2), QStringLiteral("2500"));
    EXPECT_TRUE(greyed(goodsGrid(), 1));
    // The coloured background is missing here, since this price is not going to be changed.
    EXPECT_FALSE(goodsGrid()->model()->index(1, 2).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(cell(goodsGrid(), 2, 4), QStringLiteral("該当なし"));
    EXPECT_EQ(cell(goodsGrid(), 2, 1), QStringLiteral("ぶどう")); // the backup's name
    // A deleted goods has no price now, so the cell is empty rather than 0.
    EXPECT_EQ(cell(goodsGrid(), 2, 2), QString());
    EXPECT_TRUE(greyed(goodsGrid(), 2));

    const qsizetype logBefore = LogLines::messages(pos.logPath()).size();
    {
        // The block ends the script before the goods are read, so a box that was never asked is
        // reported at this point.
        ScriptedDialogs dialogs;
        dialogs.expect(UndoWindow::kQuestion, DialogAnswer::Yes, QStringLiteral("確認"));
        dialogs.expect(QStringLiteral("1件を元に戻しました\n"
                                      "2件は入れ替えの後に変更があるか商品マスタにないため、"
                                      "戻していません（変更あり 1、該当なし 1）"),
                       DialogAnswer::Ok, QStringLiteral("警告"));
        press(Qt::Key_F10);
    }
    const QList<Demo::Goods> now = pos.readGoods();
    // The deleted goods is not inserted again: three of the four remain.
    ASSERT_EQ(now.size(), 3);
    EXPECT_EQ(now[0], kBeforeRun[0]);
    // Both prices stay as found, the 2500 set by hand and the 2160 from the exchange.
    EXPECT_EQ(now[1], goods("100000000002", "みかん", 2500, 2160));
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath()).mid(logBefore);
    // Two lines for the backup, the start, one goods put back, the goods left alone and the count
    // make six.
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[4].message,
              QStringLiteral("戻さず 2件（変更あり 1、該当なし 1、記録なし 0、対象外 0）"));
    // The log marks the goods left alone as an error, although the box shown to the user is
    // captioned as a warning.
    EXPECT_EQ(entries[4].tag, QStringLiteral("[ERR]"));
    EXPECT_EQ(entries[5].message, QStringLiteral("1件復元"));
}

TEST_F(UndoWindowTest, AFolderItRefusesIsGreyedWithItsReasonAndCannotBeChosen)
{
    // A copy of the run's backup under a newer stamp: its record names another folder.
    const QString root = pos.installDir() + QStringLiteral("/PendrikBAK/");
    // Noon is later than the run's 09:00, so the copy is listed above the real backup.
    const QString copy = root + QStringLiteral("20191001120000");
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const QString& file : QDir(root + kRunStamp).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(root + kRunStamp + QLatin1Char('/') + file,
                                copy + QLatin1Char('/') + file));
    openWindow();
    ASSERT_EQ(runs()->model()->rowCount(), 2);
    EXPECT_EQ(cell(runs(), 0, 0), QStringLiteral("2019/10/01 12:00:00"));
    EXPECT_TRUE(greyed(runs(), 0));
    // Without any item flag the row is neither enabled nor selectable, so a click or a key cannot
    // make it current.
    EXPECT_EQ(runs()->model()->flags(runs()->model()->index(0, 0)), Qt::NoItemFlags);
    // Its reason read whole across the counts it has not.
    EXPECT_TRUE(cell(runs(), 0, 1)
                    .startsWith(QStringLiteral("入れ替えの記録は別の"
                                               "バックアップ（20191001090000）")))
        << cell(runs(), 0, 1).toStdString();
    // The count is empty because the reason in column 1 is spread over columns 1 to 3; the row of
    // the real run keeps its separate cells.
    EXPECT_EQ(cell(runs(), 0, 2), QString());
    EXPECT_EQ(runs()->columnSpan(0, 1), 3);
    EXPECT_EQ(runs()->columnSpan(1, 1), 1);
    // The newest that can be chosen is the one selected, and no key takes the cursor up.
    EXPECT_FALSE(greyed(runs(), 1));
    EXPECT_EQ(runs()->currentIndex().row(), 1);
    ASSERT_EQ(QApplication::focusWidget(), runs());
    // Each of these keys would reach row 0 if that row could be chosen. The cursor and the
    // selected run are both checked, since a move of either would change what F10 acts on.
    for (const int key : {Qt::Key_Up, Qt::Key_Home, Qt::Key_PageUp}) {
        press(key);
        EXPECT_EQ(runs()->currentIndex().row(), 1) << key;
        EXPECT_EQ(window->selectedRun()->folder.stamp, kRunStamp) << key;
    }
}

TEST_F(UndoWindowTest, OnlyRefusedFoldersLeaveF10WithoutAQuestion)
{
    // The installation's identity replaced: the run's record is another installation's.
    QFile::remove(pos.installDir() + QStringLiteral("/PendrikBAK/trelvanik.id"));
    QFile id(pos.installDir() + QStringLiteral("/PendrikBAK/trelvanik.id"));
    ASSERT_TRUE(id.open(QIODevice::WriteOnly));
    // Any identity other than the one in the run's record serves here; the run's backup itself is
    // left untouched.
    id.write("0123456789abcdef0123456789abcdef\n");
    id.close();
    openWindow();
    ASSERT_EQ(runs()->model()->rowCount(), 1);
    EXPECT_TRUE(greyed(runs(), 0));
    EXPECT_TRUE(cell(runs(), 0, 1).contains(QStringLiteral("ほかのインストール")))
        << cell(runs(), 0, 1).toStdString();
    // With no row that can be chosen there is no selected run, and the lower grid stays empty.
    EXPECT_EQ(window->selectedRun(), nullptr);
    EXPECT_EQ(goodsGrid()->model()->rowCount(), 0);
    const QList<Demo::Goods> before = pos.readGoods();
    {
        ScriptedDialogs none; // any box fails the test
        // The key and the button are both tried, since either could start a run.
        press(Qt::Key_F10);
        window->btnF10()->click();
    }
    EXPECT_EQ(pos.readGoods(), before);
}

TEST_F(UndoWindowTest, NoToTheQuestionChangesNothing)
{
    openWindow();
    const QList<Demo::Goods> before = pos.readGoods();
    const QStringList logBefore = LogLines::messages(pos.logPath());
    // The folders are compared as well because a run that starts makes its own backup before it
    // touches a price.
    const QStringList foldersBefore = backupFolders();
    {
        ScriptedDialogs dialogs;
        dialogs.expect(UndoWindow::kQuestion, DialogAnswer::No, QStringLiteral("確認"));
        window->btnF10()->click();
    }
    EXPECT_EQ(pos.readGoods(), before);
    // The whole log is compared, so even a single line written after the No would fail.
    EXPECT_EQ(LogLines::messages(pos.logPath()), logBefore);
    EXPECT_EQ(backupFolders(), foldersBefore);
    // The run can still be undone in full.
    EXPECT_EQ(cell(runs(), 0, 2), QStringLiteral("3"));
}

TEST_F(UndoWindowTest, ARunThatCannotStartShowsItsCauseAndChangesNothing)
{
    openWindow();
    const QList<Demo::Goods> before = pos.readGoods();
    const QStringList foldersBefore = backupFolders();
    {
        // Another replacement or restore holds the installation.
        Result<std::unique_ptr<RunLock>> other = RunLock::tryAcquire(pos.logPath());
        // The lock stays held by this variable until the block ends, that is, during the whole
        // attempt.
        ASSERT_TRUE(other);
        ScriptedDialogs dialogs;
        // No caption is given, so the script leaves it unchecked.
        dialogs.expect(UndoWindow::kQuestion, DialogAnswer::Yes);
        // The fixed beginning of the text is matched; the cause that follows it is left open.
        dialogs.expectContaining(QStringLiteral("取り消しを中断しました\n復元できません: "));
        press(Qt::Key_F10);
        ASSERT_EQ(dialogs.asked().size(), 2);
        EXPECT_EQ(dialogs.asked()[1].caption, QStringLiteral("エラー"));
        EXPECT_EQ(dialogs.asked()[1].icon, DialogIcon::Error);
    }
    EXPECT_EQ(pos.readGoods(), before);
    // The attempt ended before a backup folder was made.
    EXPECT_EQ(backupFolders(), foldersBefore);
    // After the error the window must be usable again: no run is marked as going on, F10 is
    // enabled and the run keeps its three goods to put back.
    EXPECT_FALSE(window->isRunning());
    EXPECT_TRUE(window->btnF10()->isEnabled());
    EXPECT_EQ(cell(runs(), 0, 2), QStringLiteral("3"));
}

TEST_F(UndoWindowTest, ABackupThatFailsStopsTheRunWithItsCauseBeforeAnyPriceGoesBack)
{
    openWindow();
    const QList<Demo::Goods> before = pos.readGoods();
    // The restore's own backup folder cannot be made: a file stands where PendrikBAK's new
    // folder would go.
    QFile blocker(pos.installDir() + QStringLiteral("/PendrikBAK/20191002100000.partial"));
    // Opening for writing creates the empty file. Its name has to match the clock's 2019/10/02
    // 10:00:00, or the backup would find its place free and succeed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const qsizetype logBefore = LogLines::messages(pos.logPath()).size();
    {
        ScriptedDialogs dialogs;
        dialogs.expect(UndoWindow::kQuestion, DialogAnswer::Yes);
        dialogs.expectContaining(QStringLiteral(
            "取り消しを中断しました\nバックアップに失敗したため、何も戻していません: "));
        press(Qt::Key_F10);
    }
    EXPECT_EQ(pos.readGoods(), before);
    const QStringList log = logSince(logBefore);
    // The failed attempt must have left something in the log; otherwise the next check would pass
    // on an empty list.
    ASSERT_FALSE(log.isEmpty());
    // Searches for the word that ends a goods line, so the number and wording of the other lines
    // do not matter.
    EXPECT_TRUE(log.filter(QStringLiteral("戻し")).isEmpty()) << log.join('\n').toStdString();
}

TEST_F(UndoWindowTest, KeysMoveInTheFocusedGridTabSwitchesAndF1Ends)
{
    // A second real run: two goods exchanged back by hand, exchanged again two days later.
    changeGoods(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = \"金額９\", \"金額９\" = "
                               "\"金額１０\" WHERE \"商品コード\" < '100000000003'"));
    // SQL takes the old values on the right-hand side, so the update above swapped the two prices
    // of goods 1 and 2, back to 1030/1050 and 2160/2200. The third goods stays exchanged and is no
    // target of the second run. The new time gives that run a backup folder of its own,
    // 20191003080000.
    clock.set(QDateTime(QDate(2019, 10, 3), QTime(8, 0)));
    exchangeTargets();
    clock.set(QDateTime(QDate(2019, 10, 3), QTime(9, 0)));
    openWindow();
    ASSERT_EQ(runs()->model()->rowCount(), 2);
    EXPECT_EQ(window->selectedRun()->folder.stamp, QStringLiteral("20191003080000"));
    // The newer run on top lists its two goods, the first run below it still three.
    EXPECT_EQ(cell(runs(), 0, 1), QStringLiteral("2"));
    EXPECT_EQ(cell(runs(), 1, 1), QStringLiteral("3"));
    EXPECT_EQ(goodsGrid()->model()->rowCount(), 2);
    ASSERT_EQ(QApplication::focusWidget(), runs());

    press(Qt::Key_Down);
    EXPECT_EQ(window->selectedRun()->folder.stamp, kRunStamp);
    // The lower grid follows the choice in the upper one: three goods for the first run after two
    // for the second.
    EXPECT_EQ(goodsGrid()->model()->rowCount(), 3);
    press(Qt::Key_Home);
    EXPECT_EQ(window->selectedRun()->folder.stamp, QStringLiteral("20191003080000"));
    press(Qt::Key_End);
    EXPECT_EQ(window->selectedRun()->folder.stamp, kRunStamp);
    // From the last of two rows a page up ends on the first, the same as Home.
    press(Qt::Key_PageUp);
    EXPECT_EQ(window->selectedRun()->folder.stamp, QStringLiteral("20191003080000"));

    // The first run's three goods, in the lower grid.
    press(Qt::Key_End);
    // End has chosen the first run again, so the lower grid has three rows for the keys to move
    // through.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), goodsGrid());
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 0);
    press(Qt::Key_Down);
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 1);
    press(Qt::Key_End);
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 2);
    press(Qt::Key_Home);
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 0);
    // Three rows are less than a page, so the cursor stops on the last one.
    press(Qt::Key_PageDown);
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 2);
    press(Qt::Key_Up);
    EXPECT_EQ(goodsGrid()->currentIndex().row(), 1);
    // The upper grid kept its choice.
    EXPECT_EQ(window->selectedRun()->folder.stamp, kRunStamp);
    // A second Tab leads back, so the focus goes round between the two grids.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), runs());

    bool ended = false;
    // Replaces what F1 would do to end the program, so that the test process goes on and the call
    // can be seen.
    window->endProgram = [&ended] { ended = true; };
    {
        // An empty script: F1 has to end the program without asking.
        ScriptedDialogs none;
        press(Qt::Key_F1);
    }
    EXPECT_TRUE(ended);
}

} // namespace
