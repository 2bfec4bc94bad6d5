// The whole job through the windows on a demo installation, a day of POS edits, then
// trelvanik-restore: the exchanged goods get their backup prices back, the POS's edits stay.
#include "DemoInstallation.h"
#include "LogLines.h"
#include "PosFixture.h"
#include "Program.h"
#include "platform/Clock.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using Prices = std::map<QString, std::pair<int, int>>;

// Keys each price pair by goods code, with price10 first and price9 second. Two snapshots can then
// be compared goods by goods, and iteration runs in code order however the rows are stored.
Prices readPrices(const QString& dbPath)
{
    Prices prices;
    for (const Demo::Goods& goods : PosFixture::readGoods(dbPath))
        prices[goods.code] = {goods.price10, goods.price9};
    return prices;
}

// Plays the POS through a connection of its own, under a random name so that it cannot replace a
// connection already registered. A failed ASSERT leaves only this function, and the calling test
// goes on.
void runSql(const QString& dbPath, const QStringList& statements)
{
    const QString name = QUuid::createUuid().toString();
    {
        // The handle and the temporary queries live only in this block. Qt wants no connection or
        // query in use under a name when removeDatabase is called for it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        ASSERT_TRUE(db.open());
        for (const QString& sql : statements)
            ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

// Compares three snapshots of the goods master: the backup, the state after the exchange and the
// state after the restore. The first two tell which goods the job exchanged, so the test needs no
// list from the program.
TEST(RestoreAfterJob, TheExchangedGoodsGetTheirBackupPricesBackAndThePosEditsStay)
{
    QTemporaryDir dir;
    const QString install = dir.path() + QStringLiteral("/demo");
    Demo::Options options;
    options.goodsCount = 300;
    options.targetPercent = 10;
    options.randomOrder = true;
    const QString regPath = Demo::createInstallation(install, options);
    // Set before the job starts, so that it finds this installation. The restore process started
    // later inherits the variable and works on the same folder.
    qputenv("TRELVANIK_HKLM", regPath.toLocal8Bit());
    // The backup folder is named after this moment: 2019-10-01 02:30:01 gives 20191001023001, the
    // name used for the paths and for the restore's argument.
    Clock::setFixed(QDateTime(QDate(2019, 10, 1), QTime(2, 30, 1)));
    const QString goodsPath = install + QStringLiteral("/DATA/GOODSMST.DB");

    ASSERT_TRUE(runWholeJob());
    const QString backupDir = install + QStringLiteral("/PendrikBAK/20191001023001");
    const Prices backup = readPrices(backupDir + QStringLiteral("/GOODSMST.DB"));
    const Prices exchanged = readPrices(goodsPath);
    QStringList exchangedCodes;
    QString untouchedCode;
    // The backup holds the prices from before the exchange, so a pair that differs now was
    // exchanged. The untouched goods must have a code from "100000000000" on, where the search
    // looks, so it was passed over for its prices and not for its code.
    for (const auto& [code, prices] : backup) {
        if (exchanged.at(code) != prices)
            exchangedCodes.append(code);
        else if (untouchedCode.isEmpty() && code >= QStringLiteral("100000000000"))
            untouchedCode = code;
    }
    // Both are needed below: takeLast must not be called on an empty list, and an empty code would
    // make the first UPDATE match no goods.
    ASSERT_FALSE(exchangedCodes.isEmpty());
    ASSERT_FALSE(untouchedCode.isEmpty());

    // The sales day: the POS edits a price the job never touched, one it exchanged, and adds a
    // goods.
    const QString editedCode = exchangedCodes.takeLast();
    // Each UPDATE changes one price of one goods, and the values are easy to find again in the
    // output. The edited code was taken out of exchangedCodes, which from here on holds just the
    // goods that must be restored.
    runSql(goodsPath, {QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = 12345 "
                                      "WHERE \"商品コード\" = '%1'")
                           .arg(untouchedCode),
                       QStringLiteral("UPDATE GOODSMST SET \"金額９\" = 54321 "
                                      "WHERE \"商品コード\" = '%1'")
                           .arg(editedCode),
                       QStringLiteral("INSERT INTO GOODSMST (\"商品コード\", \"商品名\", "
                                      "\"金額１０\", \"金額９\") "
                                      "VALUES ('200000000001', '新商品', 110, 108)")});
    // The fixed time was needed only for a known backup folder name.
    Clock::setFixed(std::nullopt);

    QProcess restore;
    restore.start(
        QStringLiteral(TRELVANIK_RESTORE_BIN),
        {QStringLiteral("--yes"), QStringLiteral("--verbose"), QStringLiteral("20191001023001")});
    ASSERT_TRUE(restore.waitForFinished(60000));
    const QString out = QString::fromUtf8(restore.readAllStandardOutput());
    EXPECT_EQ(restore.exitStatus(), QProcess::NormalExit);
    // The exchanged goods the POS edited since is left alone; so is the one the job never
    // touched, which is listed only because of --verbose.
    EXPECT_EQ(restore.exitCode(), 1) << out.toStdString();
    // The edited 金額９ must be the fourth number after the code, and the edited 金額１０ in the next
    // check the third, so the patterns test the column as well as the value.
    EXPECT_TRUE(
        out.contains(QRegularExpression(editedCode + QStringLiteral(" +\\d+ +\\d+ +\\d+ +54321"))))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains(QRegularExpression(untouchedCode + QStringLiteral(" +\\d+ +\\d+ +12345"))))
        << out.toStdString();

    // For the restored goods both prices must match the backup. For the two edited ones only the
    // price the POS wrote is checked.
    const Prices after = readPrices(goodsPath);
    for (const QString& code : exchangedCodes)
        EXPECT_EQ(after.at(code), backup.at(code)) << code.toStdString();
    EXPECT_EQ(after.at(untouchedCode).first, 12345);
    EXPECT_EQ(after.at(editedCode).second, 54321);
    EXPECT_EQ(after.at(QStringLiteral("200000000001")), std::pair(110, 108));
    // One more than the backup: the goods added during the day. The restore neither removed it nor
    // lost another.
    EXPECT_EQ(after.size(), backup.size() + 1);

    const QStringList lines = LogLines::messages(install + QStringLiteral("/Trelvanik.LOG"));
    EXPECT_TRUE(lines.contains(QStringLiteral("復元開始     ") + backupDir));
    // The count leaves out the goods the POS edited, since takeLast has already removed it from
    // the list.
    EXPECT_EQ(lines.last(), QStringLiteral("%1件復元").arg(exchangedCodes.size()));
    // The variable belongs to the whole test process, so a later test would otherwise still be led
    // to this folder.
    qunsetenv("TRELVANIK_HKLM");
}
