// Writes demo POS installations: registry file, settings files and SQLite goods data.
#include "DemoInstallation.h"

#include "goods/GoodsAlias.h"
#include "goods/PgClient.h"
#include "goods/PgConnectString.h"
#include "goods/SqliteClient.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace Demo {

namespace {

// Creates or truncates the file, but not its folder, which must already exist. A write that stores
// fewer bytes than it was given counts as a failure, just like a failed open.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw AppError(QStringLiteral("%1 を書けません: %2").arg(path, file.errorString()));
}

// Splits each 16-bit unit by shifting, so the low byte comes first whatever the host's byte order:
// 金 (U+91D1) becomes D1 91. Characters outside the 16-bit range are already two units in a QString
// and pass through as such.
QByteArray utf16LeWithBom(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Lines joined with CRLF, as Windows writes its text files.
QString windowsLines(const QStringList& lines)
{
    // The extra CRLF ends the last line too. An empty string in the list comes out as a blank
    // line, which callers use to separate sections.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// A string value as the registry editor writes it.
QString regString(const QString& value)
{
    QString escaped = value;
    // Backslashes must be doubled before quotes are escaped. In the other order the backslash
    // added for a quote would itself be doubled, and a"b would end up as a\\"b, closing the value
    // early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// A new SQLite file of its own, made anew, so that demo files can be written while the program
// under test has its goods master open.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const QString& path) : m_path(path)
    {
        // Callers go straight to CREATE TABLE, which would fail on a table left over from an
        // earlier run.
        QFile::remove(path);
        check(m_db.open(path, Sqlite::Connection::Mode::Create, 0));
    }

    void exec(const QString& sql) { check(m_db.execute(sql.toUtf8()), sql); }

    // The statement is tied to m_db. Callers declare it after the ScratchDatabase, so it is
    // destroyed before the connection it was prepared on.
    Sqlite::Statement prepare(const QString& sql)
    {
        Sqlite::Statement statement;
        check(statement.prepare(m_db, sql.toUtf8(), true), sql);
        return statement;
    }

    // Runs a prepared statement with its bound values, then makes it ready for the next.
    void run(Sqlite::Statement& statement, const QString& what)
    {
        // Meant for statements that return no rows: a single step has to reach Done. The error is
        // copied before reset() so that it still describes that step.
        const bool done = statement.step() == Sqlite::Statement::Step::Done;
        const Sqlite::Error error = statement.error();
        statement.reset();
        if (!done)
            check(error, what);
    }

    // Does nothing unless the error is set, so each call can be wrapped in it directly. The
    // three-argument arg() fills all places in one pass, so a percent sign in the path or SQL is
    // not taken for a placeholder.
    void check(const Sqlite::Error& error, const QString& what = QString()) const
    {
        if (error.isError())
            throw AppError(QStringLiteral("%1 を作れません: %2%3")
                               .arg(m_path,
                                    what.isEmpty() ? QString() : what + QStringLiteral(": "),
                                    error.message));
    }

private:
    QString m_path;
    Sqlite::Connection m_db;
};

// Writes three menu rows, numbered 1 to 3, with codes 100000000001 to 100000000003. These are the
// first codes makeGoods hands out, so the rows refer to goods in the master when goodsCount is at
// least 3.
void writeGoodsMenu(const QString& dbPath)
{
    ScratchDatabase scratch(dbPath);
    scratch.exec(QStringLiteral("CREATE TABLE \"GOODSMENU\" (\"メニュー番号\" INTEGER PRIMARY KEY, "
                                "\"商品コード\" TEXT, \"表示名\" TEXT)"));
    Sqlite::Statement insert =
        scratch.prepare(QStringLiteral("INSERT INTO \"GOODSMENU\" VALUES (?1, ?2, ?3)"));
    const QStringList captions = {QStringLiteral("おにぎり"), QStringLiteral("お茶"),
                                  QStringLiteral("新聞")};
    for (int i = 0; i < captions.size(); ++i) {
        insert.bindInteger(1, i + 1);
        // The LL suffix keeps the sum in 64 bits; a twelve-digit code does not fit in a 32-bit
        // int.
        insert.bindString(2, QString::number(100000000001LL + i));
        insert.bindString(3, captions[i]);
        scratch.run(insert, captions[i]);
    }
}

// Japanese goods names of about twenty characters from a few word lists.
QString goodsName(QRandomGenerator& random)
{
    static const QStringList origins = {
        QStringLiteral("北海道産"), QStringLiteral("国産"),     QStringLiteral("青森県産"),
        QStringLiteral("静岡県産"), QStringLiteral("九州産"),   QStringLiteral("特選"),
        QStringLiteral("徳用"),     QStringLiteral("やわらか"), QStringLiteral("手作り")};
    static const QStringList items = {QStringLiteral("じゃがいも"),
                                      QStringLiteral("りんご"),
                                      QStringLiteral("緑茶ティーバッグ"),
                                      QStringLiteral("食パン"),
                                      QStringLiteral("牛乳"),
                                      QStringLiteral("絹ごし豆腐"),
                                      QStringLiteral("煎餅"),
                                      QStringLiteral("醤油"),
                                      QStringLiteral("カップ麺しょうゆ味"),
                                      QStringLiteral("ボールペン黒"),
                                      QStringLiteral("台所用洗剤"),
                                      QStringLiteral("ミネラルウォーター")};
    static const QStringList sizes = {QStringLiteral("１袋"),      QStringLiteral("５００ｇ"),
                                      QStringLiteral("１ｋｇ"),    QStringLiteral("６枚切"),
                                      QStringLiteral("１Ｌ"),      QStringLiteral("３個パック"),
                                      QStringLiteral("２Ｌ×６本"), QStringLiteral("詰替用")};
    // bounded() excludes its argument, so each index stays inside its list. There are 9 × 12 × 8 =
    // 864 possible names, so a larger master repeats them; only the code identifies a goods.
    return origins[random.bounded(origins.size())] + QLatin1Char(' ') +
           items[random.bounded(items.size())] + QLatin1Char(' ') +
           sizes[random.bounded(sizes.size())];
}

// 金額１０ holds the price with 10% tax, 金額９ the one with 8%; a target has them swapped.
Goods makeOneGoods(const QString& code, QRandomGenerator& random, bool target)
{
    const qint32 net = 100 + 10 * qint32(random.bounded(500)); // 100 .. 5090 yen
    // net is a multiple of 10, so the 10% price is exact, while the 8% price is cut to whole yen:
    // net 110 gives 121 and 118. The first is larger for every net in the range, so swapping them
    // always makes 金額１０ < 金額９.
    const qint32 at10 = net * 110 / 100;
    const qint32 at8 = net * 108 / 100;
    Goods goods{code, goodsName(random), at10, at8};
    if (target)
        std::swap(goods.price10, goods.price9);
    return goods;
}

// Picks exactly `targets` distinct indexes below count and returns one flag per index. It needs 0
// <= targets <= count, which makeGoods ensures by clamping.
std::vector<bool> chooseTargets(int count, int targets, QRandomGenerator& random)
{
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::vector<bool> chosen(size_t(count), false);
    for (int i = 0; i < targets; ++i) { // the first steps of a Fisher-Yates shuffle
        // j is drawn from the positions not yet settled, so no index is chosen twice. With count
        // 5, draws of 3 and then 2 turn 0 1 2 3 4 into 3 1 2 0 4 and then 3 0 2 1 4, choosing 3
        // and 0.
        const int j = i + int(random.bounded(count - i));
        std::swap(order[size_t(i)], order[size_t(j)]);
        chosen[size_t(order[size_t(i)])] = true;
    }
    return chosen;
}

} // namespace

QByteArray standardTaxRateFile()
{
    // Each TO_DATE is the day before the next FROM_DATE, so the periods neither overlap nor leave
    // a gap. The last section has no TO_DATE and stays open-ended.
    return Cp932::encode(
        windowsLines({QStringLiteral("[1]"), QStringLiteral("FROM_DATE=1989/04/01"),
                      QStringLiteral("TO_DATE=1997/03/31"), QStringLiteral("TAX_RATE=3"), QString(),
                      QStringLiteral("[2]"), QStringLiteral("FROM_DATE=1997/04/01"),
                      QStringLiteral("TO_DATE=2014/03/31"), QStringLiteral("TAX_RATE=5"), QString(),
                      QStringLiteral("[3]"), QStringLiteral("FROM_DATE=2014/04/01"),
                      QStringLiteral("TO_DATE=2019/09/30"), QStringLiteral("TAX_RATE=8"), QString(),
                      QStringLiteral("[4]"), QStringLiteral("FROM_DATE=2019/10/01"),
                      QStringLiteral("TAX_RATE=10")}));
}

void writeRegistryFile(const QString& regPath, const QString& installDir,
                       const QString& serverConnect)
{
    QStringList lines = {QStringLiteral("Windows Registry Editor Version 5.00"), QString(),
                         QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                         QStringLiteral("\"INSTALLDIR\"=") + regString(installDir), QString()};
    if (!serverConnect.isEmpty()) {
        // This check comes before writeFile, so a refused connection string leaves no registry
        // file behind and an existing one unchanged.
        if (PgConnectString::parse(serverConnect).holdsSecret())
            throw AppError(
                QStringLiteral("接続文字列にパスワードを書かないでください。パスワードは "
                               "libpq のパスワードファイル (~/.pgpass か PGPASSFILE) "
                               "に書きます"));
        lines.append({QStringLiteral("[HKEY_LOCAL_MACHINE\\") + GoodsAlias::kKeyPrefix +
                          QStringLiteral("VORDA]"),
                      QLatin1Char('"') + GoodsAlias::kDriverValue + QStringLiteral("\"=") +
                          regString(GoodsAlias::kPostgresDriver),
                      QLatin1Char('"') + GoodsAlias::kConnectValue + QStringLiteral("\"=") +
                          regString(serverConnect),
                      QString()});
    }
    // Registry files with the "Version 5.00" header are UTF-16 text, unlike the settings files,
    // which are written in code page 932.
    writeFile(regPath, utf16LeWithBom(windowsLines(lines)));
}

// Rows go in list order through one prepared statement. With the journal off SQLite cannot roll
// back, so an exception may leave a partial file, which the next run removes before it starts. The
// negative cache size counts KiB: 262144 KiB is 256 MiB.
void writeGoodsMaster(const QString& dbPath, const QList<Goods>& goods)
{
    ScratchDatabase scratch(dbPath);
    // A file being made from nothing needs no journal or syncing: it is whole or remade.
    scratch.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
    scratch.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    // Goods inserted in random code order touch the whole index: keep it in memory.
    scratch.exec(QStringLiteral("PRAGMA cache_size = -262144"));
    scratch.exec(kGoodsTableSchema);
    scratch.exec(QStringLiteral("BEGIN"));
    Sqlite::Statement insert =
        scratch.prepare(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (qsizetype i = 0; i < goods.size(); ++i) {
        const Goods& g = goods[i];
        insert.bindString(1, g.code);
        insert.bindString(2, g.name);
        insert.bindInteger(3, g.price10);
        insert.bindInteger(4, g.price9);
        // Departments run 1 to 20 by position in the list: index 0 gets 1, index 19 gets 20 and
        // index 20 gets 1 again.
        insert.bindInteger(5, int(i % 20) + 1);
        scratch.run(insert, QStringLiteral("商品コード ") + g.code);
    }
    insert.finalize();
    scratch.exec(QStringLiteral("COMMIT"));
}

// The drop, the create and all inserts share one transaction. PostgreSQL can undo table changes
// too, so if anything throws before COMMIT, the old table and its rows are still there once the
// connection ends.
bool writeServerGoodsMaster(const QString& serverConnect, const QList<Goods>& goods, bool replace)
{
    const PgConnectString connect = PgConnectString::parse(serverConnect);
    Pg::Connection db;
    // Always throws, so `run` gets past it only with a good result, and code after a failed open
    // is not reached.
    const auto fail = [&](const Pg::Error& error) {
        throw AppError(QStringLiteral("サーバー（%1）に商品マスタを作れません: %2")
                           .arg(connect.shown(), error.message));
    };
    const auto run = [&](const QString& sql, const QList<QByteArray>& values = {}) {
        Pg::Result result = db.run({sql.toUtf8(), values});
        if (!result.ok())
            fail(result.error());
        return result;
    };
    const Pg::Error opened = db.open(connect.parameters());
    if (!opened.message.isEmpty())
        fail(opened);
    run(QStringLiteral("BEGIN"));
    // A table of that name found where the program would find it (the role's search_path) is
    // someone's goods master unless asked otherwise: dropping it would take its grants, its
    // indexes and its rows.
    const bool exists =
        run(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), {"\"GOODSMST\""}).value(0, 0) ==
        "t";
    if (exists && !replace)
        throw AppError(QStringLiteral("サーバー（%1）には表 GOODSMST がすでにあります。"
                                      "置き換えるには --replace を付けてください")
                           .arg(connect.shown()));
    // Without CASCADE the drop fails if something else, such as a view, depends on the table; that
    // error ends the load and nothing is changed.
    if (exists)
        run(QStringLiteral("DROP TABLE \"GOODSMST\""));
    // The columns keep the order of kGoodsTableSchema, since the INSERT names none and relies on
    // position. COLLATE "C" compares codes byte by byte, whatever the server's locale.
    run(QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\" text COLLATE \"C\" NOT NULL "
                       "PRIMARY KEY, \"商品名\" text, \"金額１０\" integer, \"金額９\" "
                       "integer, \"部門\" integer)"));
    // Many rows a statement: one round trip to the server per batch, not per goods.
    constexpr qsizetype kBatch = 500;
    // The default 1003 goods go out as batches of 500, 500 and 3. A full batch uses 2500
    // parameters; PostgreSQL allows 65535 in one statement, which limits how far kBatch can grow.
    // An empty list sends no INSERT.
    for (qsizetype start = 0; start < goods.size(); start += kBatch) {
        const qsizetype count = std::min(kBatch, goods.size() - start);
        QStringList rows;
        QList<QByteArray> values;
        for (qsizetype i = start; i < start + count; ++i) {
            // The number of values so far gives the row its parameter numbers: the first row uses
            // $1 to $5, the second $6 to $10. The five values appended below must keep this order.
            const int n = int(values.size());
            rows.append(QStringLiteral("($%1, $%2, $%3::integer, $%4::integer, $%5::integer)")
                            .arg(n + 1)
                            .arg(n + 2)
                            .arg(n + 3)
                            .arg(n + 4)
                            .arg(n + 5));
            // i runs over the whole list, not the batch, so a goods gets the same department here
            // as in the SQLite file.
            values << goods[i].code.toUtf8() << goods[i].name.toUtf8()
                   << QByteArray::number(goods[i].price10) << QByteArray::number(goods[i].price9)
                   << QByteArray::number(int(i % 20) + 1);
        }
        run(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES ") + rows.join(u','), values);
    }
    run(QStringLiteral("COMMIT"));
    // Refreshes the planner's statistics for the new rows. The table is already committed, so a
    // failure here raises AppError but leaves the new table in place.
    run(QStringLiteral("ANALYZE \"GOODSMST\""));
    return exists;
}

// One seeded generator feeds the choice of targets, then the goods, then the shuffle. Adding,
// removing or moving a draw changes everything after it for the same seed.
QList<Goods> makeGoods(const Options& options)
{
    QRandomGenerator random(options.seed);
    const int count = std::max(options.goodsCount, 0);
    const int percent = std::clamp(options.targetPercent, 0, 100);
    // The product is taken in 64 bits because a large count times the percentage can exceed an
    // int. The division rounds down: 1000 goods at 3% give 30 targets, 50 goods give 1.
    const int targets = options.allTargets ? count : int(qint64(count) * percent / 100);
    const std::vector<bool> isTarget = chooseTargets(count, targets, random);

    QList<Goods> goods;
    goods.reserve(count + 3);
    for (int i = 0; i < count; ++i)
        goods.append(
            makeOneGoods(QString::number(100000000001LL + i), random, isTarget[size_t(i)]));
    // Outside the searched range in text order; their prices are the wrong way round, so a
    // search that visits them shows them as targets.
    goods.append(makeOneGoods(QStringLiteral("10"), random, true));
    goods.append(makeOneGoods(QStringLiteral("000000000123"), random, true));
    // Past the counted range but still visited.
    goods.append(makeOneGoods(QStringLiteral("9999999999991"), random, options.allTargets));

    // The three extra codes are shuffled in with the rest. Departments are assigned later by
    // position, so they follow the shuffled order, not the code.
    if (options.randomOrder)
        std::shuffle(goods.begin(), goods.end(), random);
    return goods;
}

QString createInstallation(const QString& folder, const Options& options, bool* replacedServerTable)
{
    // The path is made absolute because it is written into the registry file and VORDA.INI, where
    // a relative one would depend on the reader's working directory.
    const QString installDir = QDir::cleanPath(QDir(folder).absolutePath());
    const QString dataDir = installDir + QStringLiteral("/DATA");
    if (!QDir().mkpath(dataDir))
        throw AppError(QStringLiteral("%1 を作れません").arg(dataDir));

    const QString regPath = installDir + QStringLiteral("/hklm.reg");
    // Written before the other files, so a connection string with a password stops the
    // installation while only the folders have been made.
    writeRegistryFile(regPath, installDir, options.serverConnect);
    writeFile(installDir + QStringLiteral("/VORDA.INI"),
              Cp932::encode(windowsLines(
                  {QStringLiteral("[SYSTEM]"), QStringLiteral("DATADIR=") + dataDir, QString(),
                   QStringLiteral("[Kihon]"), QStringLiteral("TaxRate=10"), QString(),
                   QStringLiteral("[Sougaku]"), QStringLiteral("SougakuUse=YES"),
                   QStringLiteral("UseUnitPrice=0")})));
    writeFile(installDir + QStringLiteral("/TaxRate.ini"), standardTaxRateFile());
    if (options.serverConnect.isEmpty())
        writeGoodsMaster(dataDir + QStringLiteral("/GOODSMST.DB"), makeGoods(options));
    else {
        const bool replaced = writeServerGoodsMaster(options.serverConnect, makeGoods(options),
                                                     options.replaceServerTable);
        // Set only when the goods master goes to a server; with the SQLite file the caller's
        // variable keeps its value, so it should be initialised.
        if (replacedServerTable)
            *replacedServerTable = replaced;
    }
    // The menu is a local SQLite file in both cases, even when the goods master is on a server.
    writeGoodsMenu(dataDir + QStringLiteral("/GOODSMENU.DB"));
    return regPath;
}

} // namespace Demo
