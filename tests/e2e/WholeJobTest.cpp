// The whole job on a demo installation: search, review, backup, exchange, end.
#include "DemoInstallation.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "Program.h"
#include "ScriptedDialogs.h"
#include "TestFiles.h"
#include "platform/Clock.h"
#include "review/ResultGridModel.h"

#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using Prices = std::map<QString, std::pair<int, int>>;

// Gives a snapshot that can be compared as a whole: two maps are equal only when they hold the
// same codes with the same price pairs, which the backup check relies on.
Prices readPrices(const QString& dbPath)
{
    Prices prices;
    for (const Demo::Goods& goods : PosFixture::readGoods(dbPath))
        prices[goods.code] = {goods.price10, goods.price9};
    return prices;
}

} // namespace

// Works out the expected result from the goods master as it stood before the job, then compares
// the grid, the file, the backup and the log with it.
TEST(WholeJob, SearchReviewBackupExchangeAndEndOnADemoInstallation)
{
    QTemporaryDir dir;
    const QString install = dir.path() + QStringLiteral("/demo");
    Demo::Options options;
    options.goodsCount = 400;
    options.targetPercent = 5;
    options.randomOrder = true;
    const QString regPath = Demo::createInstallation(install, options);
    // The environment and the clock must be set before Program is created. The time 00:00:05 on
    // 2019-10-01 gives the backup folder name 20191001000005.
    qputenv("TRELVANIK_HKLM", regPath.toLocal8Bit());
    Clock::setFixed(QDateTime(QDate(2019, 10, 1), QTime(0, 0, 5)));

    const QString goodsPath = install + QStringLiteral("/DATA/GOODSMST.DB");
    const Prices before = readPrices(goodsPath);
    // Targets are counted from the data, not asked of the program. Codes compare as text, so "10"
    // and "000000000123" sort before "100000000000" and stay out. Equal prices are no target
    // either.
    int expectedTargets = 0;
    for (const auto& [code, prices] : before)
        if (code >= QStringLiteral("100000000000") && prices.first < prices.second)
            ++expectedTargets;
    // Without a target the loops below would pass with nothing exchanged.
    ASSERT_GT(expectedTargets, 0);

    {
        // Declared before the program, so it is destroyed after it and can answer dialogs for as
        // long as the program lives.
        ScriptedDialogs dialogs;
        Program program;
        // Handed over before the key press that starts the job. The lambda captures by reference,
        // so what it uses is declared outside it and lives until the press has returned.
        Program::whenListShown([&] {
            ResultGridModel& stg = *frmList->stgModel();
            EXPECT_EQ(Durmamain->targetCount(), expectedTargets);
            QTest::keyClick(frmList->stg(), Qt::Key_F5);
            // The view counts its rows without the header, while the grid's row 0 is the header.
            // View row 0 is therefore grid row 1.
            const int firstTarget = frmList->stg()->currentIndex().row() + 1;
            EXPECT_TRUE(stg.isTarget(firstTarget));
            // Both dialogs are scripted before F10 is pressed, in the order they must appear:
            // first the question, answered Yes, then the closing message.
            dialogs
                .expect(QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？"),
                        DialogAnswer::Yes)
                .expect(QStringLiteral("入れ替え終了しました"));
            QTest::keyClick(frmList->stg(), Qt::Key_F10);
            for (int row = 1; row < stg.gridRowCount(); ++row) {
                const auto& [price10, price9] = before.at(stg.cell(0, row));
                // A target that had 金額１０ 100 and 金額９ 108 must now show 108 in column 2 and 100 in
                // column 3. Other goods still show their old 金額１０ in column 2.
                if (stg.isTarget(row)) {
                    EXPECT_EQ(stg.cell(2, row), QString::number(price9));
                    EXPECT_EQ(stg.cell(3, row), QString::number(price10));
                } else {
                    EXPECT_EQ(stg.cell(2, row), QString::number(price10));
                }
            }
            QTest::keyClick(frmList->stg(), Qt::Key_F1);
        });
        Program::pressF10OnMainWindow();
        EXPECT_TRUE(program.ended);
    }

    // The goods master: every target exchanged, everything else as it was.
    const Prices after = readPrices(goodsPath);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [code, prices] : before) {
        const bool target = code >= QStringLiteral("100000000000") && prices.first < prices.second;
        // A target's pair is turned round, so {100, 108} becomes {108, 100}. Goods with a lower
        // code keep their pair even when price10 is the smaller.
        const std::pair<int, int> expected =
            target ? std::pair{prices.second, prices.first} : prices;
        EXPECT_EQ(after.at(code), expected) << code.toStdString();
    }

    // The backup: the goods master as it was before the exchange, the menu left alone.
    const QString backup = install + QStringLiteral("/PendrikBAK/20191001000005");
    EXPECT_EQ(readPrices(backup + QStringLiteral("/GOODSMST.DB")), before);
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral("/GOODSMENU.DB")));

    const QStringList lines = LogLines::messages(install + QStringLiteral("/Trelvanik.LOG"));
    // Six lines surround the goods: start, search, backup start, backup end, count and end. With
    // 20 targets that makes 26 lines, the goods at 4 to 23, the count at 24 and the end at 25. As
    // an ASSERT it also guards the indexes used below.
    ASSERT_EQ(lines.size(), expectedTargets + 6);
    EXPECT_EQ(lines.mid(0, 2), (QStringList{QStringLiteral("起動"), QStringLiteral("検索開始")}));
    EXPECT_EQ(lines[2], QStringLiteral("バックアップ開始     ") + backup);
    EXPECT_EQ(lines[3], QStringLiteral("バックアップ終了"));
    for (int i = 0; i < expectedTargets; ++i)
        EXPECT_TRUE(lines[4 + i].endsWith(QStringLiteral("     入れ替え"))) << i;
    EXPECT_EQ(lines[4 + expectedTargets],
              QStringLiteral("%1件補正  金額１０より金額９の方が大きい価格を入れ替え")
                  .arg(expectedTargets));
    EXPECT_EQ(lines.last(), QStringLiteral("終了"));

    // Both settings are shared by the whole process and must not reach the next test.
    qunsetenv("TRELVANIK_HKLM");
    Clock::setFixed(std::nullopt);
}
