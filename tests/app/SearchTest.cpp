// The correction search: the walk over a real goods master, the grid it fills, its endings.
#include "GoodsFile.h"
#include "Guards.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "Program.h"
#include "RegFixture.h"
#include "ScriptedDialogs.h"
#include "TestFiles.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "platform/AppError.h"
#include "review/ResultGridModel.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// The grid is addressed column first and row 0 holds the header captions, so the data cells are
// gathered from row 1 on.
QStringList column(const ResultGridModel& grid, int col)
{
    QStringList cells;
    for (int row = 1; row < grid.gridRowCount(); ++row)
        cells.append(grid.cell(col, row));
    return cells;
}

} // namespace

TEST(CorrectionSearch, VisitsTheCodesFromTheFirstCodeInTextOrderWithoutUpperBound)
{
    // The seven goods are written out of order, so the order seen later has to come from the
    // search. Compared as text, "10" is a prefix of "100000000000" and sorts below it, and
    // "000000000123" sorts lower still, so both stay out. "2" sorts after the first code, and
    // "999999999999A" is visited because the walk has no upper end.
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    pos.writeGoods({{QStringLiteral("2"), QStringLiteral("二"), 100, 200},
                    {QStringLiteral("4000000000000"), QStringLiteral("十三桁"), 300, 300},
                    {QStringLiteral("10"), QStringLiteral("範囲外"), 1, 2},
                    {QStringLiteral("000000000123"), QStringLiteral("ゼロ始まり"), 1, 2},
                    {QStringLiteral("999999999999A"), QStringLiteral("上限の後"), 0, 5},
                    {QStringLiteral("999999999999"), QStringLiteral("上限"), -5, -3},
                    {QStringLiteral("100000000000"), QStringLiteral("先頭"), 1080, 1050}});
    ScriptedDialogs dialogs;
    Program program;
    // The checks are registered before F10 is pressed because they have to run while the list is
    // on screen. They end by closing it with done(0), after which the test goes on in the main
    // window.
    Program::whenListShown([&] {
        const ResultGridModel& stg = *frmList->stgModel();
        EXPECT_EQ(column(stg, 0), (QStringList{"100000000000", "2", "4000000000000", "999999999999",
                                               "999999999999A"}));
        // Column 2 holds the new rate's price and column 3 the old one's, in the visiting order of
        // column 0. Negative and zero prices are listed like others.
        EXPECT_EQ(column(stg, 2), (QStringList{"1080", "100", "300", "-5", "0"}));
        EXPECT_EQ(column(stg, 3), (QStringList{"1050", "200", "300", "-3", "5"}));
        // A goods is a target when its new price is strictly below its old one: 100 < 200, -5 < -3
        // and 0 < 5 get the flag, while 1080 against 1050 and the equal 300s stay blank. Column 5
        // repeats the old price for the targets alone, which gives the count of 3 below.
        EXPECT_EQ(column(stg, 4), (QStringList{"", "flg", "", "flg", "flg"}));
        EXPECT_EQ(column(stg, 5), (QStringList{"", "200", "", "-3", "5"}));
        EXPECT_EQ(stg.cell(2, 0), QStringLiteral("税込(10%)"));
        EXPECT_EQ(stg.cell(3, 0), QStringLiteral("税込(8%)"));
        EXPECT_EQ(frmList->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
                  QStringLiteral("検索件数：5件"));
        EXPECT_EQ(frmList->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
                  QStringLiteral("入替対象件数：3件"));
        // Four codes lie in the counted range, five are visited.
        EXPECT_EQ(Durmamain->Label3->text(), QStringLiteral("進捗状況 125 %"));
        frmList->done(0);
    });
    Program::pressF10OnMainWindow();
    // The main window still holds the search's result after the list has closed: the number of
    // targets and which price field plays which role.
    EXPECT_EQ(Durmamain->targetCount(), 3);
    EXPECT_EQ(Durmamain->newPriceField(), QStringLiteral("金額１０"));
    EXPECT_EQ(Durmamain->oldPriceField(), QStringLiteral("金額９"));
    EXPECT_FALSE(Durmamain->btnF1->isEnabled());
    EXPECT_FALSE(Durmamain->btnF10->isEnabled());
    // With its buttons disabled the main window's keys do nothing any more.
    QTest::keyClick(Durmamain, Qt::Key_F1);
    // F10 is sent with Shift held as well, so the modifier must not open a way around the disabled
    // button.
    QTest::keyClick(Durmamain, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(Durmamain->isVisible());
    // Exactly two messages mean that neither key press did anything: F1 would have added the
    // closing message, F10 a second search start.
    EXPECT_EQ(LogLines::messages(pos.logPath()),
              (QStringList{QStringLiteral("起動"), QStringLiteral("検索開始")}));
}

TEST(CorrectionSearch, UseUnitPriceDecidesWhichFieldHoldsTheCurrentRatePrice)
{
    struct Case
    {
        qint32 useUnitPrice;
        const char* newField;
        bool target; // for 金額１０ 900, 金額９ 1000
    };
    // With 0 the new price is 金額１０, so 900 < 1000 makes the goods a target. With a nonzero value
    // the roles swap and 1000 is compared with 900, which is no target. The 5 shows that values
    // other than 1 count as nonzero too.
    const Case cases[] = {{0, "金額１０", true}, {1, "金額９", false}, {5, "金額９", false}};
    for (const Case& c : cases) {
        PosFixture pos;
        pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("品"), 900, 1000}});
        auto goods = pos.goodsMaster();
        SearchState state;
        // The search is a temporary that is gone at the end of this statement. What it found lives
        // on in the SearchState it was given by reference, which is what the checks read.
        CorrectionSearch(*goods, c.useUnitPrice, state).run();
        EXPECT_EQ(state.newPriceField, QString::fromUtf8(c.newField)) << c.useUnitPrice;
        EXPECT_EQ(state.targetCount, c.target ? 1 : 0) << c.useUnitPrice;
        // The results count goods from 0, unlike the grid, where the same goods would be row 1
        // below the header.
        EXPECT_EQ(state.results.newPrice(0), c.useUnitPrice == 0 ? 900 : 1000);
        // A goods that is no target is still kept in the results; the target count alone tells the
        // cases apart.
        EXPECT_EQ(state.results.size(), 1);
    }
}

TEST(CorrectionSearch, ProgressCaptionsOverTwoHundredGoods)
{
    PosFixture pos;
    QList<Demo::Goods> goods;
    // The number is padded to five digits, giving twelve-digit codes from 100000000001 to
    // 100000000200, all inside the counted range, so the progress ends at exactly 100 %.
    for (int i = 1; i <= 200; ++i)
        goods.append({QStringLiteral("1000000%1").arg(i, 5, 10, QLatin1Char('0')),
                      QStringLiteral("品"), 100, 100});
    pos.writeGoods(goods);
    auto master = pos.goodsMaster();
    SearchState state;
    CorrectionSearch search(*master, 0, state);
    QStringList captions;
    // The search reports progress through this callback, which has to be set before run().
    search.showProgress = [&](const QString& caption) { captions.append(caption); };
    search.run();
    // Two goods make one percent here, so 200 goods give the captions 0 to 100, 101 in all. A
    // caption comes when the whole percentage changes, not once per goods.
    ASSERT_EQ(captions.size(), 101);
    EXPECT_EQ(captions.first(), QStringLiteral("進捗状況 0 %"));
    EXPECT_EQ(captions[1], QStringLiteral("進捗状況 1 %"));
    EXPECT_EQ(captions.last(), QStringLiteral("進捗状況 100 %"));
    EXPECT_EQ(state.results.size(), 200);
    // A counted range with nothing in it gives 100 % whatever has been read, so there is no
    // division by zero. The large comparison further down passes 0 as the count and relies on
    // this.
    EXPECT_EQ(CorrectionSearch::progressCaption(3, 0), QStringLiteral("進捗状況 100 %"));
}

TEST(CorrectionSearch, NoTargetTellsTheUserLogsAndEndsTheProgram)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    // Neither goods qualifies: 1100 is above 1080, and equal prices are no target because the
    // comparison is strict.
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("品"), 1100, 1080},
                    {QStringLiteral("100000000002"), QStringLiteral("同額"), 500, 500}});
    {
        // The program and the scripted dialogs are destroyed at the end of this block, the program
        // first, so the log is read after the whole run is over.
        ScriptedDialogs dialogs;
        // The answer has to be scripted before F10 is pressed, since the question comes up during
        // that call.
        dialogs.expect(QStringLiteral("入れ替え対象はありませんでした"), DialogAnswer::Ok,
                       QStringLiteral("確認"));
        Program program;
        Program::pressF10OnMainWindow();
        EXPECT_FALSE(Durmamain->isVisible());
        EXPECT_FALSE(frmList->isVisible());
        // value(0) gives a default entry when no dialog was asked, so a missing box shows up as a
        // failed check rather than an access past the end of the list.
        EXPECT_EQ(dialogs.asked().value(0).icon, DialogIcon::Information);
    }
    EXPECT_EQ(LogLines::messages(pos.logPath()),
              (QStringList{QStringLiteral("起動"), QStringLiteral("検索開始"),
                           QStringLiteral("入替対象なし"), QStringLiteral("終了")}));
}

TEST(CorrectionSearch, EngineErrorsStopTheSearchWithTheErrorBoxAndChangeNothing)
{
    struct Case
    {
        const char* name;
        // Runs once the settings are written and before the program starts. The first case writes
        // nothing, so the goods master file does not exist when the search wants it.
        std::function<void(PosFixture&)> prepare;
        QString fragment;
    };
    const Case cases[] = {
        {"missing goods master", [](PosFixture&) {}, QStringLiteral("GOODSMST.DB")},
        {"price not an integer",
         [](PosFixture& pos) {
             pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("品"), 1, 2}});
             // This connection stays registered under its name after the lambda returns. It can be
             // removed cleanly only once the local handle is gone, which is why the loop does that
             // after prepare().
             QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "edit");
             db.setDatabaseName(pos.goodsPath());
             // A failed ASSERT leaves just this lambda, not the test, and the loop would go on
             // with the goods unspoiled.
             ASSERT_TRUE(db.open());
             // SQLite keeps text that does not look like a number as text even in a column meant
             // for integers, so the file stays valid and the fault appears when the price is read.
             QSqlQuery(db).exec(QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 'abc'"));
             db.close();
         },
         QStringLiteral("100000000001")},
    };
    for (const Case& c : cases) {
        PosFixture pos;
        pos.writeSettings();
        pos.writeStandardTaxRates();
        c.prepare(pos);
        // The case without a goods master opens no such connection, hence the test for its
        // presence.
        if (QSqlDatabase::contains("edit"))
            QSqlDatabase::removeDatabase("edit");
        // Taken after prepare() has spoiled the price, so the later comparison covers what the
        // program itself did to the file.
        const QByteArray before = TestFiles::read(pos.goodsPath());
        ScriptedDialogs dialogs;
        dialogs.expectContaining(c.fragment);
        Program program;
        Program::pressF10OnMainWindow();
        EXPECT_FALSE(frmList->isVisible()) << c.name;
        EXPECT_FALSE(Durmamain->btnF10->isEnabled()) << c.name;
        EXPECT_TRUE(Durmamain->isVisible()) << c.name;
        EXPECT_EQ(TestFiles::read(pos.goodsPath()), before) << c.name;
        EXPECT_EQ(dialogs.asked().value(0).icon, DialogIcon::Error) << c.name;
        // What stopped the search is in the log, as the log cuts it, at level 2.
        const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
        ASSERT_FALSE(entries.isEmpty()) << c.name;
        EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]")) << c.name;
        // The log may hold a shortened message, so the box's text has to begin with the logged one
        // instead of being equal to it.
        EXPECT_TRUE(dialogs.asked().value(0).text.startsWith(entries.last().message))
            << c.name << ": " << entries.last().message.toStdString();

        // The user is not shut in: F1 ends the program as usual; F10 stays off.
        EXPECT_TRUE(Durmamain->btnF1->isEnabled()) << c.name;
        // A second search would meet the same error and ask again; the count of dialogs staying at
        // one shows that F10 did not start it.
        QTest::keyClick(Durmamain, Qt::Key_F10);
        EXPECT_EQ(dialogs.asked().size(), 1) << c.name;
        QTest::keyClick(Durmamain, Qt::Key_F1);
        EXPECT_FALSE(Durmamain->isVisible()) << c.name;
    }
}

// A goods master another program holds locked keeps the search's count waiting: the main
// window shows the waiting text whole on its progress label with a busy cursor, the count is
// cancelled at its bound (the monotonic clock moved on by the test), the search ends with the
// bound as its cause in the box and the log, nothing changed, and F1 ends the program.
TEST(CorrectionSearch, AStalledGoodsMasterIsToldThenTheSearchEndsAtTheBound)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("米"), 1080, 1050}});
    const QByteArray before = TestFiles::read(pos.goodsPath());
    // Replaces the monotonic clock by one the test moves, so a 30-second bound passes without 30
    // seconds of waiting. It is set up before the program starts.
    FixedElapsed clock;
    GoodsFile other(pos.goodsPath());
    // The lock is taken on a connection of its own and held until the ROLLBACK after the search,
    // so the count cannot get through in between.
    other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    ScriptedDialogs dialogs;
    const QString bound = QStringLiteral("商品マスタが 30 秒以上応答しないため中止しました");
    dialogs.expectContaining(bound);
    Program program;
    // What the window looked like the first time the waiting text was up. It has to be recorded
    // during the search, because the text and the busy cursor do not outlast the wait.
    struct
    {
        QString text;
        bool visible = false;
        bool whole = false;
        bool busy = false;
    } seen;
    qint64 advanced = 0;
    // The timer fires while the F10 call below is still running, so this test depends on the
    // waiting search letting events through.
    QTimer stall;
    QObject::connect(&stall, &QTimer::timeout, [&] {
        QLabel* label = Durmamain->Label3;
        // An empty text means nothing has been recorded yet, so later ticks do not overwrite the
        // first observation.
        if (label->text() == QStringLiteral("商品マスタの応答を待っています") &&
            seen.text.isEmpty()) {
            seen = {label->text(), label->isVisible(),
                    label->contentsRect().width() >=
                        QFontMetrics(label->font()).horizontalAdvance(label->text()),
                    QApplication::overrideCursor() &&
                        QApplication::overrideCursor()->shape() == Qt::BusyCursor};
        }
        // The goods master keeps the search waiting: slowly until the window has said so, then
        // at once on past the bound (30 s) and no further, short of the question for a call no
        // cancel ends (40 s). The engine's own busy timeout runs on real time.
        if (advanced < 35000) {
            // The recording above happens in the same tick as this step. If the text appears once
            // 5000 ms have been added, this tick adds the remaining 30000 and the total lands on
            // 35000, past the 30 s bound and short of 40 s. From then on the clock stands still.
            const qint64 step = seen.text.isEmpty() ? 250 : 35000 - advanced;
            clock.advance(step);
            advanced += step;
        }
    });
    stall.start(10);
    Program::pressF10OnMainWindow();
    // The timer's slot refers to the clock and to locals of this test, so it is stopped as soon as
    // the search has returned.
    stall.stop();
    other.exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(seen.text, QStringLiteral("商品マスタの応答を待っています"));
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.whole);
    EXPECT_TRUE(seen.busy);
    // The busy cursor must be taken off again on the failing path too; a null override cursor
    // means none was left on the stack.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dialogs.asked().value(0).icon, DialogIcon::Error);
    EXPECT_TRUE(dialogs.asked().value(0).text.startsWith(bound));
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
    EXPECT_TRUE(entries.last().message.startsWith(bound)) << entries.last().message.toStdString();
    EXPECT_EQ(TestFiles::read(pos.goodsPath()), before);
    EXPECT_FALSE(frmList->isVisible());
    EXPECT_TRUE(Durmamain->btnF1->isEnabled());
    QTest::keyClick(Durmamain, Qt::Key_F1);
    EXPECT_FALSE(Durmamain->isVisible());
}

// Every alias that cannot be used stops the search with its box and its level-2 log line.
TEST(CorrectionSearch, AnAliasThatCannotBeUsedIsLoggedAsTheSearchsFailure)
{
    const struct
    {
        const char* name;
        // Registry lines put under the alias key after the key's own header line, in the quoted
        // name and value form of a .reg file.
        QStringList values;
        QString fragment;
    } cases[] = {
        {"an unknown keyword",
         {QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""), QStringLiteral("\"CONNECT\"=\"bogus=1\"")},
         QStringLiteral("CONNECT")},
        {"an unclosed quote",
         {QStringLiteral("\"DRIVER\"=\"POSTGRESQL\""),
          QStringLiteral("\"CONNECT\"=\"host='hq password=x\"")},
         QStringLiteral("CONNECT")},
        {"an unknown driver", {QStringLiteral("\"DRIVER\"=\"ORACLE\"")}, QStringLiteral("ORACLE")},
        {"a bound that is no number",
         {QStringLiteral("\"TIMEOUT\"=\"soon\"")},
         QStringLiteral("TIMEOUT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PosFixture pos;
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods({{QStringLiteral("100000000001"), QStringLiteral("米"), 1080, 1050}});
        // The fixture file is the one named by the environment variable. INSTALLDIR is written
        // along with the alias, so the program still finds the installation and the alias is the
        // part that fails.
        RegFixture::writeVersion5(
            QFile::decodeName(qgetenv("TRELVANIK_HKLM")),
            QStringList{
                QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                QStringLiteral("\"INSTALLDIR\"=\"") + pos.installDir() + QStringLiteral("\""),
                QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvanik\\Aliases\\VORDA]")} +
                c.values);
        ScriptedDialogs dialogs;
        dialogs.expectContaining(c.fragment);
        Program program;
        Program::pressF10OnMainWindow();
        const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
        ASSERT_FALSE(entries.isEmpty());
        // The comparison with the box below takes 30 characters. Even at three bytes each they
        // need 90 bytes, which fits in the 94 the log keeps, so the place where the log cuts the
        // text does not matter.
        EXPECT_EQ(entries.last().tag, QStringLiteral("[ERR]"));
        // The log keeps the first 94 bytes of the box's text.
        EXPECT_TRUE(dialogs.asked().value(0).text.startsWith(entries.last().message.left(30)))
            << entries.last().message.toStdString();
        // The case with the unclosed quote carries a password in its CONNECT value. The message
        // may name the value's key but must not carry the password into the log.
        EXPECT_FALSE(entries.last().message.contains(QStringLiteral("password=x")));
        QTest::keyClick(Durmamain, Qt::Key_F1);
        EXPECT_FALSE(Durmamain->isVisible());
    }
}

TEST(CorrectionSearch, AStopOnAnUnreadableGoodsShowsTheProgressOfTheLastGoodsReadInFull)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    QList<Demo::Goods> goods;
    for (int i = 1; i <= 100; ++i)
        goods.append({QStringLiteral("1000000%1").arg(i, 5, 10, QLatin1Char('0')),
                      QStringLiteral("品"), 100, 200});
    pos.writeGoods(goods);
    {
        // The handle lives in this inner block so that it is destroyed before removeDatabase() is
        // called; Qt warns when a connection is removed while a handle still uses it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "edit");
        db.setDatabaseName(pos.goodsPath());
        ASSERT_TRUE(db.open());
        // Spoils the 51st goods in code order, leaving fifty readable ones before it and more
        // after it.
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral(
            "UPDATE GOODSMST SET \"金額９\" = 'abc' WHERE \"商品コード\" = '100000000051'")));
    }
    QSqlDatabase::removeDatabase("edit");
    ScriptedDialogs dialogs;
    dialogs.expectContaining(QStringLiteral("100000000051"));
    Program program;
    Program::pressF10OnMainWindow();
    // Fifty of the hundred counted goods were read in full.
    EXPECT_EQ(Durmamain->Label3->text(), QStringLiteral("進捗状況 50 %"));
    // Row 0 is the header, so row 50 is the fiftieth goods. What was read before the stop is kept
    // in the grid although the list is not shown.
    EXPECT_EQ(frmList->stgModel()->cell(0, 50), QStringLiteral("100000000050"));
    EXPECT_FALSE(frmList->isVisible());
}

namespace {

// What a walk in code order over the goods master gives: the reference the search must match,
// however it reads the goods.
struct WalkResult
{
    QList<QStringList> rows; // cells 0 to 5 of each data row
    qint32 targetCount = 0;
    // Keyed by the data row counted from 1, and filled just for keys not stored as plain text,
    // whose exact bytes the displayed cell cannot show.
    QHash<qint32, QByteArray> codeBytes;
    QString lastCaption;
    // Stays empty when the walk reached its end; otherwise it is the message of the error that
    // stopped it, and the rows read until then are kept.
    QString error;
};

// Works out every cell from the records themselves, one goods at a time, without using the search.
// The master must already be open. `counted` is the total the progress is measured against.
WalkResult walkInCodeOrder(GoodsMaster& goods, qint32 counted)
{
    WalkResult result;
    const PriceRoles roles = PriceRoles::forUseUnitPrice(0);
    try {
        // Opening the walk and moving it on both lie inside the try, so an unreadable goods ends
        // the loop wherever it shows and leaves the earlier rows in the result.
        for (auto walk = goods.walkFrom(CorrectionSearch::kFirstCode); !walk->atEnd();
             walk->next()) {
            const GoodsRecord& g = walk->current();
            const qint32 newPrice = roles.newPrice(g);
            const qint32 oldPrice = roles.oldPrice(g);
            const bool target = newPrice < oldPrice;
            result.rows.append({g.code, g.name, QString::number(newPrice),
                                QString::number(oldPrice), target ? QStringLiteral("flg") : "",
                                target ? QString::number(oldPrice) : ""});
            result.targetCount += target ? 1 : 0;
            // The row has already been appended, so size() is its number counted from 1, matching
            // the grid rows that searchResult() uses as keys.
            if (g.key.stored() != GoodsKey::Stored::Text)
                result.codeBytes.insert(qint32(result.rows.size()), g.key.bytes());
            result.lastCaption = CorrectionSearch::progressCaption(result.rows.size(), counted);
        }
    } catch (const AppError& error) {
        result.error = error.message();
    }
    return result;
}

// Brings the search's outcome into the same shape as the reference, reading the cells through the
// real grid model so that the conversion to displayed text is compared too. Unlike the walk, it is
// given a closed master.
WalkResult searchResult(GoodsMaster& goods)
{
    WalkResult result;
    SearchState state;
    CorrectionSearch search(goods, 0, state);
    // Each caption replaces the one before, so the last one reported remains, even when the run
    // ends in an error.
    search.showProgress = [&](const QString& caption) { result.lastCaption = caption; };
    try {
        search.run();
    } catch (const AppError& error) {
        result.error = error.message();
    }
    // Built after the try because the state holds the goods read before an error too. The grid
    // gets a pointer to the results and is declared after the state, so it is destroyed first.
    ResultGridModel stg(6);
    stg.showAll(&state.results);
    for (int row = 1; row < stg.gridRowCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells.append(stg.cell(c, row));
        result.rows.append(cells);
        // Grid rows start at 1 below the header while the results start at 0, hence the shift by
        // one.
        if (state.results.key(row - 1).stored() != GoodsKey::Stored::Text)
            result.codeBytes.insert(row, state.results.codeBytes(row - 1).toByteArray());
    }
    result.targetCount = state.targetCount;
    return result;
}

} // namespace

TEST(CorrectionSearch, ReadingInStorageOrderListsExactlyWhatAWalkInCodeOrderLists)
{
    struct Case
    {
        const char* what;
        bool shuffled;    // inserted in random order, else in code order
        int unreadableAt; // 1-based position in code order of a price that is text, 0: none
    };
    const Case cases[] = {
        {"random order", true, 0},
        {"code order", false, 0},
        {"random order, stop in the middle", true, 40},
        {"random order, stop at the first", true, 1},
        {"code order, stop at the last", false, 80},
    };
    for (const Case& c : cases) {
        PosFixture pos;
        QList<Demo::Goods> goods;
        // 7919 and 1000 share no factor, so the 74 codes are distinct but jump about: i = 0, 1, 2
        // end in 000, 919 and 838. Prices run from 100 to 104 against 102, mixing targets, equal
        // prices and higher ones.
        for (int i = 0; i < 74; ++i)
            goods.append({QString::number(100000000000LL + i * 7919 % 1000),
                          QStringLiteral("品%1").arg(i), 100 + i % 5, 102});
        // Codes the grid cannot hold as digits, and codes outside the range.
        for (const char* code : {"2", "4000000000000", "9999999999999A", "10", "0123", "ABC"})
            goods.append({QString::fromLatin1(code), QStringLiteral("別"), 1, 2});
        if (c.shuffled) {
            // The fixed seed makes the shuffled order repeat from run to run, so a failure can be
            // reproduced.
            std::mt19937 random(7);
            std::shuffle(goods.begin(), goods.end(), random);
        }
        pos.writeGoods(goods);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "edit");
            db.setDatabaseName(pos.goodsPath());
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            // Two codes that are no valid text, one of them a target.
            ASSERT_TRUE(query.exec(QStringLiteral(
                "INSERT INTO GOODSMST (\"商品コード\", \"商品名\", \"金額１０\", \"金額９\") "
                "VALUES (CAST(x'3130303030303030303030ff' AS TEXT), '生', 1, 9), "
                "(CAST(x'3530ff' AS TEXT), '生2', 9, 1)")));
            // Codes that share their first 12 bytes or more (one with a NUL after them), and
            // codes stored as blobs, which come after every text, one with a text's bytes.
            ASSERT_TRUE(query.exec(QStringLiteral(
                "INSERT INTO GOODSMST (\"商品コード\", \"商品名\", \"金額１０\", \"金額９\") "
                "VALUES ('1000000000050A', '長1', 1, 9), ('1000000000050', '長2', 9, 1), "
                "('10000000000500', '長3', 1, 9), "
                "(CAST(x'31303030303030303030303500' AS TEXT), '長4', 1, 9), "
                "(CAST('100000000005' AS BLOB), 'ブ1', 1, 9), "
                "(CAST('10000000000500' AS BLOB), 'ブ2', 9, 1), "
                "(CAST('1000000000050' AS BLOB), 'ブ3', 1, 9), (x'ff00', 'ブ4', 1, 9)")));
            if (c.unreadableAt > 0) {
                // OFFSET counts from 0, so position 40 skips 39 goods and spoils the fortieth in
                // code order, whatever order the rows were inserted in.
                ASSERT_TRUE(query.exec(
                    QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 'abc' WHERE \"商品コード\" = "
                                   "(SELECT \"商品コード\" FROM GOODSMST WHERE \"商品コード\" >= "
                                   "'100000000000' "
                                   "ORDER BY \"商品コード\" LIMIT 1 OFFSET %1)")
                        .arg(c.unreadableAt - 1)));
            }
        }
        QSqlDatabase::removeDatabase("edit");

        auto master = pos.goodsMaster();
        master->open();
        const qint32 counted =
            master->countCodes(CorrectionSearch::kFirstCode, CorrectionSearch::kLastCountedCode);
        const WalkResult expected = walkInCodeOrder(*master, counted);
        // The reference needed the master open; it is closed again so that the search starts from
        // the same state as in the other tests.
        master->close();
        const WalkResult actual = searchResult(*master);
        EXPECT_EQ(actual.rows, expected.rows) << c.what;
        EXPECT_EQ(actual.targetCount, expected.targetCount) << c.what;
        EXPECT_EQ(actual.codeBytes, expected.codeBytes) << c.what;
        EXPECT_EQ(actual.error, expected.error) << c.what;
        // When the very first goods is unreadable the reference has no caption at all, while the
        // search may already have reported 0 %, so the captions are compared only if a row was
        // read.
        if (!expected.rows.isEmpty()) {
            EXPECT_EQ(actual.lastCaption, expected.lastCaption) << c.what;
        }
        // Checks the reference itself: it must fail exactly when a price was spoiled, otherwise
        // two equally wrong results could pass as agreement.
        EXPECT_EQ(expected.error.isEmpty(), c.unreadableAt == 0) << c.what;
        // A stop at position 40 must leave at least the 39 goods before it, so an empty list on
        // both sides cannot pass.
        EXPECT_GE(expected.rows.size(), c.unreadableAt == 0 ? 76 : c.unreadableAt - 1) << c.what;
    }
}

TEST(CorrectionSearch, AMasterOfManyRunsListsExactlyWhatAWalkInCodeOrderLists)
{
    // Many goods in random order, read by two connections, each its half of the file, the
    // halves sorted apart and merged. Every tenth code is longer and shares its first 12 bytes
    // with others, some of them in the other half.
    PosFixture pos;
    QList<Demo::Goods> goods;
    std::mt19937 random(11);
    for (int i = 0; i < 140000; ++i) {
        QString code = QString::number(100000000000LL + qint64(random() % 900000000000LL));
        // The prefix and the two digits of i % 97 make the twelve shared bytes, and the appended i
        // keeps these codes apart. About 14000 codes fall into 97 groups, so the order within a
        // group is decided after the twelfth byte.
        if (i % 10 == 0)
            code = QStringLiteral("1000000000%1").arg(i % 97, 2, 10, QLatin1Char('0')) +
                   QString::number(i);
        goods.append({code, QStringLiteral("品%1").arg(i), 100 + i % 3, 101});
    }
    // Random draws can repeat, and std::unique drops only neighbours that are equal, so the goods
    // are sorted first. The shuffle afterwards undoes that order again before they are written.
    std::sort(goods.begin(), goods.end(),
              [](const Demo::Goods& a, const Demo::Goods& b) { return a.code < b.code; });
    goods.erase(
        std::unique(goods.begin(), goods.end(),
                    [](const Demo::Goods& a, const Demo::Goods& b) { return a.code == b.code; }),
        goods.end());
    std::shuffle(goods.begin(), goods.end(), random);
    pos.writeGoods(goods);

    auto master = pos.goodsMaster();
    master->open();
    // The progress is not compared here, so a count of 0 is enough.
    const WalkResult expected = walkInCodeOrder(*master, 0);
    master->close();
    const WalkResult actual = searchResult(*master);
    // 140000 goods were drawn and duplicates dropped; this makes sure that more than 131072 are
    // left, so the size the test is about is really reached.
    ASSERT_GT(expected.rows.size(), 2 * 65536);
    // Compared as a plain truth value, so a difference does not print well over a hundred thousand
    // rows.
    EXPECT_TRUE(actual.rows == expected.rows);
    EXPECT_EQ(actual.targetCount, expected.targetCount);
    EXPECT_TRUE(actual.error.isEmpty()) << actual.error.toStdString();
}

// A master read by two connections stops where a walk in code order stops, whichever half holds
// the goods that cannot be read (at the end of a batch, at the end of the first half, in both),
// and shows the same progress.
TEST(CorrectionSearch, AMasterReadInTwoHalvesStopsWhereAWalkInCodeOrderStops)
{
    const struct
    {
        const char* what;
        const char* unreadable; // rowids of goods whose price is text
    } cases[] = {
        {"none", ""},
        {"in the first half", "5000"},
        {"in the second half", "20000"},
        {"in both halves", "5000, 20000"},
        {"at the end of a batch and of the first half", "4096, 12000"},
        {"at the start of the second half", "12001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PosFixture pos;
        // Creates the empty table first; the rows are then inserted by SQL into a fresh file,
        // which gives them the rowids 1 to 24000 that the cases refer to.
        pos.writeGoods({});
        {
            GoodsFile file(pos.goodsPath());
            // Multiplying by 7919 modulo the prime 1000003 gives distinct codes out of file order:
            // row 1 gets 100000007919 and row 127 gets 100000005710. Prices cycle from 100 to 106
            // against 103, so the remainders 0, 1 and 2 are targets.
            file.exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24000) "
                "INSERT INTO GOODSMST SELECT printf('1%011d', i * 7919 % 1000003), '品' || i, "
                "100 + i % 7, 103, 0 FROM n"));
            // Codes that share their first 12 bytes, one in each half.
            file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品コード\" = '100000000500B' "
                                     "WHERE rowid = 100"));
            // The A code sits in the second half and the B code in the first, so file order and
            // code order disagree and the merge has to look past the twelve shared bytes.
            file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品コード\" = '100000000500A' "
                                     "WHERE rowid = 23000"));
            if (*c.unreadable)
                file.exec(QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 'abc' WHERE rowid IN "
                                         "(%1)")
                              .arg(QString::fromLatin1(c.unreadable)));
        }
        auto master = pos.goodsMaster();
        master->open();
        const qint32 counted =
            master->countCodes(CorrectionSearch::kFirstCode, CorrectionSearch::kLastCountedCode);
        // Makes sure that this master really is read by two connections; with a single reader the
        // cases would pass without testing the halves. The walk is a temporary and is gone before
        // the reference starts.
        ASSERT_EQ(master->batchWalkAnyOrderFrom(CorrectionSearch::kFirstCode)->readers(), 2);
        const WalkResult expected = walkInCodeOrder(*master, counted);
        master->close();
        const WalkResult actual = searchResult(*master);
        EXPECT_TRUE(actual.rows == expected.rows);
        EXPECT_EQ(actual.rows.size(), expected.rows.size());
        EXPECT_EQ(actual.targetCount, expected.targetCount);
        // With two unreadable goods the one earlier in code order has to be reported, not the one
        // met first in the file. Row 5000 has code 100000594883 and row 20000 has 100000379526, so
        // the second half decides; of rows 4096 and 12000 it is 12000, with 100000027715.
        EXPECT_EQ(actual.error, expected.error);
        EXPECT_EQ(actual.lastCaption, expected.lastCaption);
        // The first character of an empty string is 0, so this expects an error in just the cases
        // that name a rowid.
        EXPECT_EQ(expected.error.isEmpty(), *c.unreadable == 0);
    }
}
