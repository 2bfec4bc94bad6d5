// Makes POS installations without a POS: the demo for the run command, fixtures for tests
// and goods masters for the benchmarks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Demo {

struct Goods
{
    QString code;
    QString name;
    qint32 price10; // "金額１０"
    qint32 price9;  // "金額９"

    bool operator==(const Goods&) const = default;
};

struct Options
{
    int goodsCount = 1000;
    int targetPercent = 3;    // share of goods with the prices the wrong way round
    bool allTargets = false;  // every goods a target
    bool randomOrder = false; // insert in random code order, as a master filled over years
    quint32 seed = 20191001;
    // A libpq connection string: the goods master goes into table "GOODSMST" on that server
    // (made anew) and the registry file's alias key names it; empty: the SQLite file.
    QString serverConnect;
    // A table "GOODSMST" already on the server is dropped and made anew only when this is set;
    // otherwise it is left alone and the installation is refused.
    bool replaceServerTable = false;
};

// TaxRate.ini of a shop that moved to 10% on 2019/10/01: sections "1" to "4", 3% from
// 1989/04/01, 5% from 1997/04/01, 8% from 2014/04/01 to 2019/09/30, 10% from 2019/10/01.
QByteArray standardTaxRateFile();

// A registry file in the registry editor's text format whose HKEY_LOCAL_MACHINE
// "SOFTWARE\VELMORA\VORDA" "INSTALLDIR" is `installDir`.
// With `serverConnect`, the file also holds the alias key
// "SOFTWARE\Trelvanik\Aliases\VORDA" with "DRIVER" = "POSTGRESQL" and "CONNECT" =
// `serverConnect`; a connection string that holds a password raises AppError (passwords belong
// in libpq's password file).
void writeRegistryFile(const QString& regPath, const QString& installDir,
                       const QString& serverConnect = QString());

// The SQLite goods master's table: "商品コード" (text, primary key), "商品名", "金額１０",
// "金額９" (integers) and a column the program does not use, "部門".
inline const QString kGoodsTableSchema = QStringLiteral(
    "CREATE TABLE \"GOODSMST\" (\"商品コード\" TEXT NOT NULL PRIMARY KEY, \"商品名\" TEXT, "
    "\"金額１０\" INTEGER, \"金額９\" INTEGER, \"部門\" INTEGER)");

// The SQLite goods master: table GOODSMST as kGoodsTableSchema, holding `goods`.
void writeGoodsMaster(const QString& dbPath, const QList<Goods>& goods);

// The same goods master as table "GOODSMST" on a PostgreSQL server, made anew ("商品コード"
// text in byte order, primary key), loaded in one transaction. A table of that name the
// connection already sees is never dropped unless `replace` is set: AppError instead. True when
// an existing table was replaced (the grants on it went with it).
bool writeServerGoodsMaster(const QString& serverConnect, const QList<Goods>& goods,
                            bool replace = false);

// Goods for a demo or benchmark master: codes 100000000001 upward, `targetPercent` of them
// (rounded down; all with `allTargets`) with 金額１０ < 金額９, plus a few codes the search
// must not visit ("10", "000000000123", both with 金額１０ < 金額９ as bait) and one after
// "999999999999" ("9999999999991", a target only with `allTargets`). Normally 金額１０ is
// the price with 10% tax and 金額９ the one with 8%. The same options give the same goods.
QList<Goods> makeGoods(const Options& options);

// A whole installation in `folder`: "hklm.reg" pointing at it, "VORDA.INI" (DATADIR
// folder/DATA, TaxRate 10, TAXRATE 10, [Sougaku] SougakuUse YES, UseUnitPrice 0),
// "TaxRate.ini" (3%, 5%, 8%, 10% from 2019/10/01) and DATA/ with GOODSMST.DB and a
// GOODSMENU.DB the backup must leave alone (with `serverConnect`, the goods master goes to
// the server instead of GOODSMST.DB). Returns the registry file's path; `replacedServerTable`,
// when given, tells whether a server table was replaced.
QString createInstallation(const QString& folder, const Options& options,
                           bool* replacedServerTable = nullptr);

} // namespace Demo
