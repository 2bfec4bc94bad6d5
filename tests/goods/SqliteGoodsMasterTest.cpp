// The goods master over a real SQLite file: opening, count, walk, price reading, lookup and
// the exchange of the two prices, beyond the contract every engine keeps (GoodsMasterContract).
#include "goods/SqliteGoodsMaster.h"
#include "GoodsFile.h"
#include "ReadOnlyPath.h"
#include "goods/GoodsAlias.h"
#include "platform/AppError.h"
#include "settings/Installation.h"

#include "GoodsMasterTesting.h"
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/resource.h>

namespace {

using namespace GoodsMasterTesting;

// Both the file and the goods master are made on first use, so a test can shape the file before
// the master opens it, or leave it missing by using path() alone. file() is a second connection
// beside the master's, used to prepare data and to see what was really stored.
class GoodsMasterTest : public ::testing::Test
{
protected:
    // Only a name inside the temporary folder: calling this creates nothing, which the tests on
    // missing files depend on.
    QString path() const { return m_dir.path() + QStringLiteral("/GOODSMST.DB"); }

    // The first call creates the database and its standard table; later calls return the same
    // connection. A test that needs other column types drops the table and creates its own before
    // calling master().
    GoodsFile& file()
    {
        if (!m_file) {
            m_file = std::make_unique<GoodsFile>(path());
            m_file->exec(GoodsFile::kStandardTable);
        }
        return *m_file;
    }

    // Opens on first use and stays open for the rest of the test. Tests with a competing lock call
    // it before taking that lock, so that the opening itself does not run into it.
    SqliteGoodsMaster& master()
    {
        if (!m_master) {
            // The file must exist with its table before open(), which raises for a missing file or
            // table.
            file();
            // The second argument keeps the wait for a lock short, so tests in which another
            // connection holds the file do not stall.
            m_master = std::make_unique<SqliteGoodsMaster>(path(), 50);
            m_master->open();
        }
        return *m_master;
    }

    // Collects codes until the walk says it is at its end. A new walk already stands on its first
    // record, so atEnd() is asked before current(), and an empty result gives an empty list.
    QStringList walkedCodes(const QString& from)
    {
        QStringList codes;
        for (auto walk = master().walkFrom(from); !walk->atEnd(); walk->next())
            codes.append(walk->current().code);
        return codes;
    }

    // Members are destroyed in reverse order: the goods master first, then the file connection,
    // and the folder last, once neither has the file open.
    QTemporaryDir m_dir;
    std::unique_ptr<GoodsFile> m_file;
    std::unique_ptr<SqliteGoodsMaster> m_master;
};

// --- Opening ---

TEST_F(GoodsMasterTest, MissingFileRaisesAndIsNotCreated)
{
    // Built here and not through master(), which would create the file first and leave nothing to
    // test.
    SqliteGoodsMaster goods(path());
    const QString message = errorOf([&] { goods.open(); });
    EXPECT_TRUE(message.contains(path())) << message.toStdString();
    // SQLite can create a database on opening; a master that did so would turn a wrong folder into
    // an empty goods list.
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(goods.isOpen());
}

TEST_F(GoodsMasterTest, MissingTableOrColumnRaisesNamingIt)
{
    // A table to create and the name the error must contain.
    struct Case
    {
        QString createSql;
        QString named;
    };
    // The first case has no goods table. Each of the others leaves out one of the four columns, so
    // a check that stopped short of the last one would let a case through.
    const QList<Case> cases = {
        {QStringLiteral("CREATE TABLE \"OTHER\" (x)"), QStringLiteral("GOODSMST")},
        {QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品名\", \"金額１０\", \"金額９\")"),
         QStringLiteral("商品コード")},
        {QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\", \"金額１０\", \"金額９\")"),
         QStringLiteral("商品名")},
        {QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\", \"商品名\", \"金額９\")"),
         QStringLiteral("金額１０")},
        {QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\", \"商品名\", \"金額１０\")"),
         QStringLiteral("金額９")},
    };
    for (const Case& c : cases) {
        // Every case starts from no file, since the table of the case before would still be in it.
        QFile::remove(path());
        {
            // The inner block closes this connection before the goods master opens the file.
            GoodsFile made(path());
            made.exec(c.createSql);
        }
        SqliteGoodsMaster goods(path());
        const QString message = errorOf([&] { goods.open(); });
        EXPECT_TRUE(message.contains(c.named) && message.contains(path()))
            << c.named.toStdString() << ": " << message.toStdString();
        EXPECT_FALSE(goods.isOpen());
    }
}

TEST_F(GoodsMasterTest, FileThatIsNoDatabaseRaises)
{
    QFile garbage(path());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // SQLite reads a file's header only at the first access, not on opening. open() therefore has
    // to read something itself for the error to come here and not at a later count or walk.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    SqliteGoodsMaster goods(path());
    EXPECT_TRUE(errorOf([&] { goods.open(); }).contains(path()));
    EXPECT_FALSE(goods.isOpen());
}

TEST_F(GoodsMasterTest, FolderNamesThatMeanSomethingInAUriAreTakenLiterally)
{
    // In an SQLite URI "?" starts the parameters, "#" ends the name and "%20" stands for a blank.
    // Taken that way, the path would lead to another file, and "mode=ro" could make it read-only.
    const QString folder = m_dir.path() + QStringLiteral("/a b#c?d%20e&mode=ro");
    ASSERT_TRUE(QDir().mkpath(folder));
    Installation installation;
    installation.dataDir = folder;
    auto goods = goodsMasterFor(installation);
    // The first open finds no file. Neither this name nor a shortened form of it may lead to a new
    // one.
    errorOf([&] { goods->open(); });
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/GOODSMST.DB")));

    {
        GoodsFile made(folder + QStringLiteral("/GOODSMST.DB"));
        made.exec(GoodsFile::kStandardTable);
        made.add(QStringLiteral("100000000001"), QStringLiteral("りんご"), 110, 108);
    }
    // The same object opens after its earlier failure, now that the file is there. The exchange
    // then shows both that the right file was found and that it can be written.
    goods->open();
    EXPECT_EQ(goods->exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 110, 108),
              StoreResult::Exchanged);
}

TEST_F(GoodsMasterTest, AliasVordaIsTheFileInTheDataFolderWhateverTheCaseOfItsName)
{
    file().add(QStringLiteral("100000000001"), QStringLiteral("りんご"), 110, 108);
    const QString lower = m_dir.path() + QStringLiteral("/Goodsmst.db");
    // Only the case of the name changes; the folder and the content stay, so opening must find the
    // file by comparing names without regard to case.
    ASSERT_TRUE(QFile::rename(path(), lower));
    Installation installation;
    installation.dataDir = m_dir.path();
    auto goods = goodsMasterFor(installation);
    goods->open();
    EXPECT_TRUE(goods->isOpen());
    // The count shows that the renamed file is the one that was opened, not a new empty one.
    EXPECT_EQ(goods->countCodes(kFirst, kLast), 1);
    goods->close();
    EXPECT_FALSE(goods->isOpen());
    EXPECT_FALSE(QFile::exists(path())) << "nothing made under the upper-case name";

    // A missing file is named with where its folder came from.
    Installation elsewhere;
    elsewhere.dataDir = m_dir.path() + QStringLiteral("/none");
    // The folder is the same both times; only the flag differs. It decides whether the message
    // names the settings entry or the default as the place the folder came from, which tells the
    // user what to correct.
    for (const bool fromSettings : {false, true}) {
        elsewhere.dataDirFromSettings = fromSettings;
        const QString missing = errorOf([&] { goodsMasterFor(elsewhere)->open(); });
        EXPECT_TRUE(missing.contains(elsewhere.dataDir + QStringLiteral("/GOODSMST.DB")))
            << missing.toStdString();
        EXPECT_TRUE(missing.contains(fromSettings ? QStringLiteral("VORDA.INI の DATADIR")
                                                  : QStringLiteral("既定値")))
            << missing.toStdString();
    }

    installation.goodsAlias.driver = QStringLiteral("ORACLE");
    installation.goodsAlias.name = QStringLiteral("VORDA");
    // A driver other than the file-based one is refused by goodsMasterFor itself: the lambda never
    // calls open().
    const QString message = errorOf([&] { goodsMasterFor(installation); });
    EXPECT_TRUE(message.contains(QStringLiteral("ORACLE"))) << message.toStdString();
}

TEST_F(GoodsMasterTest, EachInstanceHasItsOwnConnection)
{
    file();
    SqliteGoodsMaster first(path());
    SqliteGoodsMaster second(path());
    first.open();
    second.open();
    // Closing one must not end the other's connection, as it would if both shared one by name.
    first.close();
    EXPECT_TRUE(second.isOpen());
    EXPECT_EQ(second.countCodes(kFirst, kLast), 0);
}

// --- Count and walk ---

class CodeOrderTest : public GoodsMasterTest
{
protected:
    // The codes differ in length and in leading zeros and are stored in no order, so that text
    // order, number order and insertion order all give different results.
    void SetUp() override
    {
        for (const char* code : {"2", "4000000000000", "10", "000000000123", "100000000000",
                                 "999999999999", "9999999999991", "099999999999"})
            file().add(QString::fromLatin1(code), QStringLiteral("品"), 100, 100);
    }
};

// The four counted are 100000000000, 2, 4000000000000 and 999999999999. Compared as numbers, 2
// would fall out of the range.
TEST_F(CodeOrderTest, CountComparesCodesAsText)
{
    // "2" and "4000000000000" sort inside the range, "10" and codes starting with 0 before
    // it, "9999999999991" after it.
    EXPECT_EQ(master().countCodes(kFirst, kLast), 4);
}

TEST_F(CodeOrderTest, WalkStartsAtTheFirstCodeInByteOrderWithoutUpperBound)
{
    // 9999999999991 is handed out here although the count above leaves it out: a walk has a start
    // and no end, so a caller that wants a range has to stop by itself.
    EXPECT_EQ(walkedCodes(kFirst),
              QStringList({"100000000000", "2", "4000000000000", "999999999999", "9999999999991"}));
    // The start need not be a stored code. "3" falls between "2" and "4000000000000", so the walk
    // begins at the latter.
    EXPECT_EQ(walkedCodes(QStringLiteral("3")),
              QStringList({"4000000000000", "999999999999", "9999999999991"}));
    // In byte order letters come after digits, so nothing stored reaches "A" and the walk is at
    // its end from the beginning.
    EXPECT_TRUE(walkedCodes(QStringLiteral("A")).isEmpty());
}

TEST_F(GoodsMasterTest, WalkUsesByteOrderEvenWhenTheColumnCollatesOtherwise)
{
    // The standard table is replaced by one whose code column ignores case, so that any comparison
    // relying on the column's own collation gives another answer.
    file().exec(QStringLiteral("DROP TABLE \"GOODSMST\""));
    file().exec(QStringLiteral(
        "CREATE TABLE \"GOODSMST\" (\"商品コード\" TEXT COLLATE NOCASE PRIMARY KEY, "
        "\"商品名\" TEXT, \"金額１０\" INTEGER, \"金額９\" INTEGER, \"部門\" INTEGER)"));
    for (const char* code : {"a", "B", "b1", "A1"})
        file().add(QString::fromLatin1(code), QString(), 1, 1);
    // Byte order puts capitals before small letters: A1, B, a, b1. Under NOCASE the walk would
    // start with "a", which then equals the "A" it starts from.
    EXPECT_EQ(walkedCodes(QStringLiteral("A")), QStringList({"A1", "B", "a", "b1"}));
    // Between "A" and "Z" lie A1 and B. A comparison by the column's collation would take in a and
    // b1 as well and count four.
    EXPECT_EQ(master().countCodes(QStringLiteral("A"), QStringLiteral("Z")), 2);
}

// --- Prices ---

TEST_F(GoodsMasterTest, PricesReadAsSigned32BitIntegers)
{
    // What lies in the field and the number that must come out of it.
    struct Case
    {
        QVariant stored;
        qint32 expected;
    };
    // Both ends of the 32-bit range are included. The lowest is written as -2147483647 - 1 because
    // 2147483648 is no int literal, so the minus sign would be applied to a wider type.
    const QList<Case> cases = {
        {QVariant(1080), 1080},
        {QVariant(0), 0},
        {QVariant(-300), -300},
        {QVariant(qint64(2147483647)), 2147483647},
        {QVariant(qint64(-2147483648LL)), -2147483647 - 1},
        {QVariant(QStringLiteral("1050")), 1050},
        {QVariant(QStringLiteral("-7")), -7},
        {QVariant(), 0}, // an empty field, as the POS's integer access reads it
    };
    // The price columns here have no type, so that text and reals stay as they are stored.
    file().exec(QStringLiteral("DROP TABLE \"GOODSMST\""));
    file().exec(QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\" TEXT PRIMARY KEY, "
                               "\"商品名\", \"金額１０\", \"金額９\", \"部門\")"));
    // One goods for each case, numbered from 200000000000, so the code leads back to the case. The
    // other price is 1 throughout, which shows that a field is not read in place of its neighbour.
    for (int i = 0; i < cases.size(); ++i)
        file().add(QString::number(200000000000LL + i), QString(), cases[i].stored, 1);
    // Reals without a fraction lose nothing as integers and are accepted; 12.5 in the next test is
    // not.
    file().add(QStringLiteral("300000000000"), QString(), QVariant(2.0), QVariant(-3.0));
    for (int i = 0; i < cases.size(); ++i) {
        const auto prices = master().find(QString::number(200000000000LL + i));
        ASSERT_TRUE(prices.has_value());
        EXPECT_EQ(prices->price10, cases[i].expected) << i;
        EXPECT_EQ(prices->price9, 1);
    }
    const auto reals = master().find(QStringLiteral("300000000000"));
    ASSERT_TRUE(reals.has_value());
    EXPECT_EQ(reals->price10, 2);
    EXPECT_EQ(reals->price9, -3);
}

TEST_F(GoodsMasterTest, PriceThatIsNoIntegerRaisesNamingCodeAndField)
{
    // These must raise and not be cut, rounded or read as 0, since an exchange would then write
    // the altered number back. 2147483648 and -2147483649 are the first values outside the range
    // the test above accepts.
    const QList<QVariant> badValues = {
        QVariant(12.5),                  // real with a fraction
        QVariant(QStringLiteral("abc")), // text that is no number
        QVariant(QStringLiteral(" 12")), // blanks around the digits
        QVariant(QStringLiteral("")),    // empty text
        QVariant(qint64(2147483648LL)),  // past the 32-bit range
        QVariant(qint64(-2147483649LL)), // below it
        QVariant(QStringLiteral("99999999999")),
        QVariant(QByteArray("\x01\x02", 2)), // a blob
    };
    file().exec(QStringLiteral("DROP TABLE \"GOODSMST\""));
    file().exec(QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\" TEXT PRIMARY KEY, "
                               "\"商品名\", \"金額１０\", \"金額９\", \"部門\")"));
    for (int i = 0; i < badValues.size(); ++i) {
        // Alternate the field so that the message must name the right one.
        const bool in10 = i % 2 == 0;
        // A code of its own for every value, so the message can be checked for the very goods that
        // was asked for.
        const QString code = QString::number(100000000001LL + i);
        file().add(code, QString(), in10 ? badValues[i] : QVariant(1),
                   in10 ? QVariant(1) : badValues[i]);
        const QString field = in10 ? kPrice10 : kPrice9;
        const QString fromFind = errorOf([&] { master().find(code); });
        EXPECT_TRUE(fromFind.contains(code) && fromFind.contains(field))
            << i << ": " << fromFind.toStdString();
    }
}

TEST_F(GoodsMasterTest, WalkRaisesOnReachingABadPriceKeepingTheLastRecordReadInFull)
{
    file().add(QStringLiteral("100000000001"), QStringLiteral("前"), 110, 108);
    file().add(QStringLiteral("100000000005"), QStringLiteral("壊れた"), 110,
               QStringLiteral("abc"));
    // Reading happens one record ahead of the caller at most: the walk starts without complaint
    // although the second record is bad.
    auto walk = master().walkFrom(kFirst);
    ASSERT_FALSE(walk->atEnd());
    EXPECT_EQ(walk->current().code, QStringLiteral("100000000001"));
    // The move to the second record fails in 金額９, and the message names that goods and that field.
    const QString message = errorOf([&] { walk->next(); });
    EXPECT_TRUE(message.contains(QStringLiteral("100000000005")) && message.contains(kPrice9))
        << message.toStdString();
    // The failed step must not leave a half-filled record: code, name and prices still belong to
    // the first goods, so a caller can say how far it came.
    EXPECT_EQ(walk->current().code, QStringLiteral("100000000001"));
    EXPECT_EQ(walk->current().name, QStringLiteral("前"));
    EXPECT_EQ(walk->current().price9, 108);
}

TEST_F(GoodsMasterTest, EmptyPricesReadAsZeroAndTheExchangeGuardTakesThemSo)
{
    // NULL in one field, NULL in both, and a stored 5 that differs from the 0 the exchange will be
    // given.
    file().add(QStringLiteral("100000000001"), QString(), QVariant(), 1050);
    file().add(QStringLiteral("100000000002"), QString(), QVariant(), QVariant());
    file().add(QStringLiteral("100000000003"), QString(), 5, 1050);
    auto walk = master().walkFrom(kFirst);
    ASSERT_FALSE(walk->atEnd());
    EXPECT_EQ(walk->current().price10, 0);
    EXPECT_EQ(walk->current().price9, 1050);
    walk->next();
    EXPECT_EQ(walk->current().price10, 0);
    EXPECT_EQ(walk->current().price9, 0);
    // The walk is dropped before the exchanges, so no reading is under way while they write.
    walk.reset();

    // Shown as 0 and 1050: the empty field counts as holding 0, and the exchanged values are
    // written into both fields.
    EXPECT_EQ(master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 0, 1050),
              StoreResult::Exchanged);
    // The values have changed places: 金額１０ holds 1050, and 金額９ holds a stored 0 where NULL was
    // read as 0 before. The comparison with the shown prices has to treat NULL as 0, because in
    // SQL NULL = 0 is not true.
    EXPECT_EQ(file().prices(QStringLiteral("100000000001")), QVariantList({1050, 0}));
    // A record holding 5, not the 0 shown, is left alone.
    EXPECT_EQ(master().exchangePrices(QStringLiteral("100000000003"), kPrice10, kPrice9, 0, 1050),
              StoreResult::Failed);
    EXPECT_EQ(file().prices(QStringLiteral("100000000003")), QVariantList({5, 1050}));
}

TEST_F(GoodsMasterTest, ACodeThatIsNoValidTextIsAddressedByItsVeryBytes)
{
    // Eleven digits and two bytes that cannot occur in this form in UTF-8. The length is given so
    // that it covers exactly these 13 bytes.
    const QByteArray rawCode("10000000000\xff\x81", 13);
    file().add(QStringLiteral("100000000001"), QString(), 1, 2);
    // Bound as bytes and cast, the value is stored as text without being encoded again. Bound as a
    // QString it would already have lost the two bytes.
    file().exec(
        QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (CAST(? AS TEXT), '生', 1030, 1050, 0)"),
        {rawCode});
    // Its text neighbour: what decoding the bytes gives, stored as valid text.
    const QString decoded = QString::fromUtf8(rawCode);
    file().add(decoded, QString(), 1030, 1050);

    // Records are copied out of the walk, as current() moves on with next().
    QList<GoodsRecord> walked;
    for (auto walk = master().walkFrom(kFirst); !walk->atEnd(); walk->next())
        walked.append(walk->current());
    ASSERT_EQ(walked.size(), 3);
    EXPECT_EQ(walked[0].key.stored(), GoodsKey::Stored::Text);
    // In byte order the replacement characters (EF BF BD) come before FF.
    EXPECT_EQ(walked[1].code, decoded); // valid text that only looks alike
    EXPECT_EQ(walked[1].key.stored(), GoodsKey::Stored::Text);
    EXPECT_EQ(walked[2].code, decoded);
    // The key keeps the bytes as stored, together with a mark that they are no valid text. The
    // readable code is for showing and cannot be used to find this record again.
    EXPECT_EQ(walked[2].key, GoodsKey(rawCode, GoodsKey::Stored::RawText));
    EXPECT_EQ(walked[2].name, QStringLiteral("生"));

    // Had the key gone through its decoded form, the neighbour with the same prices would have
    // been exchanged instead, and the result would still say Exchanged.
    EXPECT_EQ(master().exchangePrices(GoodsKey(rawCode, GoodsKey::Stored::RawText), kPrice10,
                                      kPrice9, 1030, 1050),
              StoreResult::Exchanged);
    // Codes are read back as hex, because as strings the second and third row would look alike.
    QStringList rows;
    for (const QVariantList& row : file().rows(QStringLiteral(
             "SELECT hex(CAST(\"商品コード\" AS BLOB)), \"金額１０\", \"金額９\" FROM \"GOODSMST\" "
             "ORDER BY \"商品コード\"")))
        rows.append(row[0].toString() + QLatin1Char(' ') + row[1].toString() + QLatin1Char(' ') +
                    row[2].toString());
    // Only the row ending in FF81 has its prices exchanged; the one with EFBFBD twice, the encoded
    // U+FFFD, is untouched.
    EXPECT_EQ(rows, QStringList({QStringLiteral("313030303030303030303031 1 2"),
                                 QStringLiteral("3130303030303030303030EFBFBDEFBFBD 1030 1050"),
                                 QStringLiteral("3130303030303030303030FF81 1050 1030")}));
    // Differs from the stored code in the last byte alone and decodes to the same string, so
    // NotFound shows that bytes are compared.
    EXPECT_EQ(master().exchangePrices(
                  GoodsKey(QByteArray("10000000000\xff\x82", 13), GoodsKey::Stored::RawText),
                  kPrice10, kPrice9, 1030, 1050),
              StoreResult::NotFound);
}

// The walk in storage order reads the values through the engine's own interface: every storage
// class comes out as the walk in code order reads it, and a price that cannot be read marks
// its record with the very message the lookup raises.
TEST_F(GoodsMasterTest, WalkInAnyOrderReadsEveryStorageClassAsTheLookupDoes)
{
    // Stored values, then what the walk must make of them; `unreadable` marks the cases whose
    // prices raise in a lookup.
    struct Case
    {
        QVariant name;
        QVariant price10;
        QVariant price9;
        QString expectedName;
        qint32 expected10;
        qint32 expected9;
        bool unreadable;
    };
    // A NULL name becomes an empty one, and a number or a blob becomes its text. Where one price
    // cannot be read, both are expected as 0, also the readable one, so a record marked unreadable
    // never carries half its prices.
    const QList<Case> cases = {
        {QStringLiteral("北海道産 じゃがいも"), 110, 108, QStringLiteral("北海道産 じゃがいも"),
         110, 108, false},
        {QVariant(), QVariant(), QVariant(), QString(), 0, 0, false},
        {QVariant(qint64(4901234)), 2.0, -3.0, QStringLiteral("4901234"), 2, -3, false},
        {QVariant(1.5), QStringLiteral("1050"), QStringLiteral("-7"), QStringLiteral("1.5"), 1050,
         -7, false},
        {QVariant(QByteArray("blob")), qint64(2147483647), qint64(-2147483648LL),
         QStringLiteral("blob"), 2147483647, -2147483647 - 1, false},
        {QString(), 12.5, 1, QString(), 0, 0, true},
        {QString(), 1, QStringLiteral("1050.00"), QString(), 0, 0, true},
        {QString(), qint64(2147483648LL), 1, QString(), 0, 0, true},
        {QString(), 1, QVariant(QByteArray("\x01\x02", 2)), QString(), 0, 0, true},
        {QString(), QStringLiteral(""), 1, QString(), 0, 0, true},
    };
    file().exec(QStringLiteral("DROP TABLE \"GOODSMST\""));
    // The name and price columns have no type, since a declared type would let SQLite convert some
    // values on storing and the case would not test what it says.
    file().exec(QStringLiteral("CREATE TABLE \"GOODSMST\" (\"商品コード\" TEXT PRIMARY KEY, "
                               "\"商品名\", \"金額１０\", \"金額９\", \"部門\")"));
    // Stored against code order, so that the walk is not the index's.
    for (int i = int(cases.size()) - 1; i >= 0; --i)
        file().add(QString::number(200000000000LL + i), cases[i].name, cases[i].price10,
                   cases[i].price9);
    // One more record whose code is no valid text, to be reported as such between ordinary ones.
    const QByteArray rawCode("10000000000\xff\x81", 13);
    file().exec(
        QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (CAST(? AS TEXT), '生', 1030, 1050, 0)"),
        {rawCode});

    // The order of this walk is not fixed, so the records are gathered by code. The raw code is
    // kept apart as bytes, because its decoded form is no reliable map key.
    QMap<QString, GoodsRecord> walked;
    QByteArray walkedRawCode;
    // Unlike walkFrom, this walk goes on past records with bad prices: it marks them and leaves it
    // to the caller to raise.
    for (auto walk = master().walkAnyOrderFrom(kFirst); !walk->atEnd(); walk->next()) {
        if (walk->current().key.stored() != GoodsKey::Stored::Text)
            walkedRawCode = walk->current().key.bytes();
        else
            walked.insert(walk->current().code, walk->current());
    }
    EXPECT_EQ(walkedRawCode, rawCode);
    // With the raw record set aside, exactly one record for each case must remain; a duplicate
    // code would make the map smaller.
    ASSERT_EQ(walked.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QString code = QString::number(200000000000LL + i);
        const GoodsRecord& goods = walked[code];
        EXPECT_EQ(goods.key.stored(), GoodsKey::Stored::Text) << i;
        EXPECT_EQ(goods.name, cases[i].expectedName) << i;
        EXPECT_EQ(goods.price10, cases[i].expected10) << i;
        EXPECT_EQ(goods.price9, cases[i].expected9) << i;
        if (cases[i].unreadable) {
            EXPECT_FALSE(goods.unreadable.isEmpty()) << i;
            // The texts must be identical, so a user sees the same error whichever way the goods
            // was read.
            EXPECT_EQ(goods.unreadable, errorOf([&] { master().find(code); })) << i;
        } else {
            EXPECT_TRUE(goods.unreadable.isEmpty()) << i << ": " << goods.unreadable.toStdString();
            // Starting at the code itself puts the goods first. This is left out for the
            // unreadable cases, as walkFrom would raise on them.
            auto inCodeOrder = master().walkFrom(code);
            ASSERT_FALSE(inCodeOrder->atEnd());
            EXPECT_EQ(inCodeOrder->current().name, goods.name) << i;
        }
    }
}

TEST_F(GoodsMasterTest, WalksReadEveryNameAsItsUtf8BytesDecodeWhateverCameBefore)
{
    // Each walk reads its records into the same buffers: a long text before a short one, a
    // non-ASCII code before an ASCII one, must leave nothing behind; odd bytes decode as
    // QString::fromUtf8 decodes them.
    const QList<QByteArray> names = {
        QByteArray("北海道産 じゃがいも　大袋入り（特売）"),
        QByteArray("\xef\xbb\xbf"
                   "BOM first"),
        QByteArray("a"),
        QByteArray("bad \xff byte"),
        QByteArray("cut at the end \xe3\x81"),
        QByteArray("\xed\xa0\x80 encoded surrogate, \xc0\xaf overlong"),
        QByteArray("nul \0 inside", 12),
        QByteArray(""),
        QByteArray("絵文字🍎"),
        QByteArray(70000, 'x'),
        QByteArray("ｶﾅ"),
    };
    for (int i = 0; i < names.size(); ++i) {
        // Every second code is no ASCII, so that codes too alternate between the two paths.
        const QByteArray code =
            QByteArray::number(100000000000LL + i) + (i % 2 ? QByteArray("é") : QByteArray());
        // The code is bound as text, the name as bytes cast to text, so that malformed UTF-8 is
        // stored unchanged.
        file().exec(
            QStringLiteral("INSERT INTO \"GOODSMST\" (\"商品コード\", \"商品名\", \"金額１０\", "
                           "\"金額９\") VALUES (?, CAST(? AS TEXT), 1, 2)"),
            {QString::fromUtf8(code), names[i]});
    }
    for (const bool anyOrder : {false, true}) {
        // All records are kept until the walk is over. A record that still pointed into the walk's
        // buffers would by then show a later goods' text.
        QList<GoodsRecord> kept;
        for (auto walk = anyOrder ? master().walkAnyOrderFrom(kFirst) : master().walkFrom(kFirst);
             !walk->atEnd(); walk->next())
            kept.append(walk->current());
        ASSERT_EQ(kept.size(), names.size()) << anyOrder;
        // Storage order need not be code order, so both walks are sorted by key bytes. The twelve
        // digits rise with i and decide the order before the added "é" matters, so kept[i] belongs
        // to names[i].
        std::sort(kept.begin(), kept.end(), [](const GoodsRecord& a, const GoodsRecord& b) {
            return a.key.bytes() < b.key.bytes();
        });
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray code =
                QByteArray::number(100000000000LL + i) + (i % 2 ? QByteArray("é") : QByteArray());
            // Bytes and decoded text are checked separately: the key is what a later exchange
            // looks for, the code and name are what is shown.
            EXPECT_EQ(kept[i].key.bytes(), code) << anyOrder << " " << i;
            EXPECT_EQ(kept[i].code, QString::fromUtf8(code)) << anyOrder << " " << i;
            EXPECT_EQ(kept[i].name, QString::fromUtf8(names[i])) << anyOrder << " " << i;
            EXPECT_EQ(kept[i].name.size(), QString::fromUtf8(names[i]).size())
                << anyOrder << " " << i;
        }
    }
}

TEST_F(GoodsMasterTest, WalkInAnyOrderRaisesLockedAndLetsOthersWriteOnceDone)
{
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    file().add(QStringLiteral("100000000002"), QString(), 1030, 1050);
    // Opened before the lock is taken, so that the errors below come from the walks and not from
    // opening.
    master();
    GoodsFile other(path());
    // In rollback-journal mode an exclusive transaction keeps out readers too, so already the
    // first read of a walk fails.
    other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    const QString inCodeOrder = errorOf([&] { master().walkFrom(kFirst); });
    EXPECT_TRUE(inCodeOrder.contains(QStringLiteral("ロック"))) << inCodeOrder.toStdString();
    // The two walks read through different interfaces, and the message must not depend on which
    // one met the lock.
    EXPECT_EQ(errorOf([&] { master().walkAnyOrderFrom(kFirst); }), inCodeOrder);
    other.exec(QStringLiteral("ROLLBACK"));

    // Read to its end, the walk holds the file no longer, though it is still there.
    auto walk = master().walkAnyOrderFrom(kFirst);
    // Counts by walking to the end, since reaching it is what must release the file.
    int count = 0;
    for (; !walk->atEnd(); walk->next())
        ++count;
    EXPECT_EQ(count, 2);
    // An exclusive lock cannot be had while a reader still holds its shared one. This statement
    // succeeds only if the walk let go at its end, as `walk` is still alive here.
    other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    other.exec(QStringLiteral("ROLLBACK"));

    // Closed beneath an unfinished walk: the walk raises, and the goods master opens again.
    auto unfinished = master().walkAnyOrderFrom(kFirst);
    ASSERT_FALSE(unfinished->atEnd());
    master().close();
    // The step must raise and not quietly end, or the caller would take a part of the goods for
    // the whole.
    EXPECT_FALSE(errorOf([&] { unfinished->next(); }).isEmpty());
    // After the error the walk counts as finished, so a loop on atEnd() comes to a stop.
    EXPECT_TRUE(unfinished->atEnd());
    master().open();
    EXPECT_EQ(master().countCodes(kFirst, kLast), 2);
}

// --- Lookup and exchange ---

TEST_F(GoodsMasterTest, TheWalkInStorageOrderSaysWhereEachRecordLiesWhenTheTableHasRowids)
{
    struct Case
    {
        const char* what;
        const char* table;
        bool rowids;
    };
    // SQLite calls the row number rowid, _rowid_ or oid, and a declared column of such a name
    // takes that name over. In the second table only oid still means the row number; a table
    // WITHOUT ROWID has none at all.
    const QList<Case> cases = {
        {"a table with rowids",
         "CREATE TABLE GOODSMST (\"商品コード\" TEXT PRIMARY KEY, "
         "\"商品名\" TEXT, \"金額１０\" INTEGER, \"金額９\" INTEGER)",
         true},
        {"columns named as the rowid",
         "CREATE TABLE GOODSMST (rowid TEXT, _rowid_ INTEGER, \"商品コード\" TEXT PRIMARY KEY, "
         "\"商品名\" TEXT, \"金額１０\" INTEGER, \"金額９\" INTEGER)",
         true},
        {"a table without rowids",
         "CREATE TABLE GOODSMST (\"商品コード\" TEXT PRIMARY KEY, \"商品名\" TEXT, "
         "\"金額１０\" INTEGER, \"金額９\" INTEGER) WITHOUT ROWID",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // Each case has a folder and file of its own and does not use the fixture's, whose table
        // is already the standard one.
        const QString path = dir.filePath("GOODSMST.DB");
        GoodsFile goods(path);
        goods.exec(QString::fromUtf8(c.table));
        for (const char* code : {"100000000003", "100000000001", "100000000002"})
            goods.exec(QStringLiteral("INSERT INTO GOODSMST (\"商品コード\", \"金額１０\", "
                                      "\"金額９\") VALUES (?, 1030, 1050)"),
                       {QString::fromLatin1(code)});
        // Rowids far apart, and a column named "rowid" that says something else.
        if (c.rowids)
            goods.exec(QStringLiteral("UPDATE GOODSMST SET oid = oid * 1000"));
        // What the walk says about the place of each code; an empty optional means it said
        // nothing.
        QMap<QString, std::optional<qint64>> walked;
        SqliteGoodsMaster master(path, 50);
        master.open();
        for (auto walk = master.walkAnyOrderFrom(kFirst); !walk->atEnd(); walk->next())
            walked.insert(walk->current().code, walk->current().key.rowid());
        ASSERT_EQ(walked.size(), 3);
        for (auto it = walked.cbegin(); it != walked.cend(); ++it) {
            if (!c.rowids) {
                EXPECT_FALSE(it.value().has_value()) << it.key().toStdString();
                continue;
            }
            // The expected value is asked for as oid, the one name that none of these tables
            // declares as a column. After the multiplication the places are 1000, 2000 and 3000,
            // so a running count from the walk would not match.
            ASSERT_TRUE(it.value().has_value()) << it.key().toStdString();
            EXPECT_EQ(*it.value(), goods
                                       .rows(QStringLiteral("SELECT oid FROM GOODSMST WHERE "
                                                            "\"商品コード\" = ?"),
                                             {it.key()})
                                       .value(0)
                                       .value(0)
                                       .toLongLong());
        }
        // A walk in code order says nothing of where the records lie.
        EXPECT_FALSE(master.walkFrom(kFirst)->current().key.rowid().has_value());
        // Whatever the table, an exchange given a place still finds the record by its code.
        EXPECT_EQ(master.exchangePrices(
                      GoodsKey(QByteArrayLiteral("100000000002"), GoodsKey::Stored::Text, 999999),
                      kPrice10, kPrice9, 1030, 1050),
                  StoreResult::Exchanged);
        // In code order only the middle goods is exchanged. That must also hold for the table that
        // knows no places.
        EXPECT_EQ(goods.rows(QStringLiteral("SELECT \"金額１０\", \"金額９\" FROM GOODSMST "
                                            "ORDER BY \"商品コード\"")),
                  QList<QVariantList>({{1030, 1050}, {1050, 1030}, {1030, 1050}}));
    }
}

TEST_F(GoodsMasterTest, AnExchangeGivenARowidChangesThatRecordOrFindsTheGoodsByItsCode)
{
    // The grid showed 金額１０ = 1030 (new) and 金額９ = 1050 (old).
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    file().add(QStringLiteral("100000000002"), QString(), 1030, 1050);
    file().add(QStringLiteral("100000000003"), QString(), 1031, 1050);
    // Asks the file itself for the place, so the keys below do not depend on what a walk reports.
    const auto rowidOf = [this](const char* code) {
        return file()
            .rows(QStringLiteral("SELECT rowid FROM GOODSMST WHERE \"商品コード\" = ?"),
                  {QString::fromLatin1(code)})
            .value(0)
            .value(0)
            .toLongLong();
    };
    struct Case
    {
        const char* what;
        const char* code;
        qint64 rowid;
        StoreResult result;
    };
    // The place of the second goods, given further down together with a code that does not exist.
    const qint64 second = rowidOf("100000000002");
    const QList<Case> cases = {
        {"its own rowid", "100000000001", rowidOf("100000000001"), StoreResult::Exchanged},
        // Another goods lies there now, holding the same prices: it stays as it is.
        {"another goods' rowid", "100000000002", rowidOf("100000000001"), StoreResult::Exchanged},
        {"a rowid no record has", "100000000002", 999999, StoreResult::Exchanged},
        {"its own rowid, the prices changed since", "100000000003", rowidOf("100000000003"),
         StoreResult::Failed},
        {"a code no record has, at another goods' rowid", "100000000099", second,
         StoreResult::NotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            master().exchangePrices(GoodsKey(QByteArray(c.code), GoodsKey::Stored::Text, c.rowid),
                                    kPrice10, kPrice9, 1030, 1050),
            c.result)
            << c.what;
    }
    EXPECT_EQ(file().prices(QStringLiteral("100000000001")), QVariantList({1050, 1030}));
    EXPECT_EQ(file().prices(QStringLiteral("100000000002")), QVariantList({1050, 1030}));
    // The declined exchange left both fields of the third goods as they were.
    EXPECT_EQ(file().prices(QStringLiteral("100000000003")), QVariantList({1031, 1050}));
}

TEST_F(GoodsMasterTest, AnExchangeGivenARowidChangesOnlyTheRecordThere)
{
    // Two records with one code, in a table that does not keep codes apart: the rowid tells
    // them apart.
    const QString code = QStringLiteral("100000000001");
    QTemporaryDir dir;
    const QString path = dir.filePath("GOODSMST.DB");
    GoodsFile goods(path);
    // No PRIMARY KEY, so the table accepts the same code twice.
    goods.exec(QStringLiteral("CREATE TABLE GOODSMST (\"商品コード\" TEXT, \"商品名\" TEXT, "
                              "\"金額１０\" INTEGER, \"金額９\" INTEGER)"));
    for (int i = 0; i < 2; ++i)
        goods.exec(QStringLiteral("INSERT INTO GOODSMST VALUES (?, NULL, 1030, 1050)"), {code});
    SqliteGoodsMaster master(path, 50);
    master.open();
    std::vector<qint64> rowids;
    // Takes the places from the walk, as a caller that means to exchange later would; -1 stands
    // for a record without one.
    for (auto walk = master.walkAnyOrderFrom(kFirst); !walk->atEnd(); walk->next())
        rowids.push_back(walk->current().key.rowid().value_or(-1));
    ASSERT_EQ(rowids.size(), 2u);
    // The key names the second record. An update by code alone would match both, since they also
    // hold the same prices.
    EXPECT_EQ(master.exchangePrices(GoodsKey(code.toUtf8(), GoodsKey::Stored::Text, rowids[1]),
                                    kPrice10, kPrice9, 1030, 1050),
              StoreResult::Exchanged);
    // Sorted by rowid, the first record must still read 1030 and 1050 while the second has them
    // exchanged.
    EXPECT_EQ(goods.rows(QStringLiteral(
                  "SELECT rowid, \"金額１０\", \"金額９\" FROM GOODSMST ORDER BY rowid")),
              QList<QVariantList>({{rowids[0], 1030, 1050}, {rowids[1], 1050, 1030}}));
}

TEST_F(GoodsMasterTest, ExchangeChangesBothPricesOrNeither)
{
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // The trigger fires when an update sets 金額９ and cancels that statement. Were the two prices
    // written one after the other without a common transaction, 金額１０ would already hold 1050 when
    // the second write is refused.
    file().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF \"金額９\" ON \"GOODSMST\" "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Failed);
    // Read through the other connection, so this is what is stored in the file and not what the
    // goods master believes.
    EXPECT_EQ(file().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));
}

TEST_F(GoodsMasterTest, ExchangeTakesOnlyThePriceFieldNames)
{
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // A column name cannot be bound as an SQL parameter, so it becomes part of the statement's
    // text. The pairs cover a column that is no price, a name that would end its own quotes and
    // add an assignment, one field given twice, and no name.
    const QList<QPair<QString, QString>> badNames = {
        {QStringLiteral("部門"), kPrice9},
        {kPrice10, QStringLiteral("金額９\" = 0, \"部門")},
        {kPrice10, kPrice10},
        {QString(), kPrice9},
    };
    for (const auto& [newField, oldField] : badNames) {
        // The message does not matter here; what counts is that the prices read afterwards are the
        // old ones.
        errorOf([&] {
            master().exchangePrices(QStringLiteral("100000000001"), newField, oldField, 1030, 1050);
        });
    }
    EXPECT_EQ(file().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));
}

TEST_F(GoodsMasterTest, UseBeforeOpeningRaises)
{
    // The file exists with its table, so the only thing wrong is that open() was not called.
    file();
    SqliteGoodsMaster goods(path());
    errorOf([&] { goods.countCodes(kFirst, kLast); });
    errorOf([&] { goods.walkFrom(kFirst); });
    errorOf([&] { goods.exchangePrices(kFirst, kPrice10, kPrice9, 1, 2); });
}

// --- Another program holding the file ---

TEST_F(GoodsMasterTest, ExchangeWhileAnotherProgramWritesRaisesLocked)
{
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    // Opened while the file is still free; the lock must be met by the exchange alone.
    master();
    GoodsFile other(path());
    // An immediate transaction reserves writing but still lets others read, so here the exchange
    // fails on its write. The exclusive one used for count and walk shuts out reading as well.
    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
    other.exec(QStringLiteral("UPDATE \"GOODSMST\" SET \"部門\" = 2"));
    const QString message = errorOf([&] {
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050);
    });
    EXPECT_TRUE(message.contains(QStringLiteral("ロック"))) << message.toStdString();
    // The cause comes before the file, so that a cut message keeps it.
    EXPECT_LT(message.indexOf(QStringLiteral("ロック")), message.indexOf(path()));
    // With the other change taken back, the prices show that the refused exchange left nothing
    // half done.
    other.exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(file().prices(QStringLiteral("100000000001")), QVariantList({1030, 1050}));

    // Once the other program is done, the same exchange goes through.
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);
}

TEST_F(GoodsMasterTest, CountAndWalkWhileAnotherProgramHoldsTheFileRaiseLocked)
{
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    master();
    GoodsFile other(path());
    // Exclusive, because a mere write reservation would not hinder a count or a walk.
    other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    const QString fromCount = errorOf([&] { master().countCodes(kFirst, kLast); });
    EXPECT_TRUE(fromCount.contains(QStringLiteral("ロック"))) << fromCount.toStdString();
    const QString fromWalk = errorOf([&] { master().walkFrom(kFirst); });
    EXPECT_TRUE(fromWalk.contains(QStringLiteral("ロック"))) << fromWalk.toStdString();
    other.exec(QStringLiteral("ROLLBACK"));
    // The failed calls must not leave the connection unusable: it counts again once the lock is
    // gone.
    EXPECT_EQ(master().countCodes(kFirst, kLast), 1);
}

// --- Whether the goods master can be written ---

// Runs `action` with writes past `bytes` into any file refused, as on a full disk (the kernel's
// file size limit; its signal ignored so that the write fails instead).
void withFileSizeLimit(rlim_t bytes, const std::function<void()>& action)
{
    // The earlier limit is kept, as the limit holds for the whole test process and the tests after
    // this one write files too.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The signal's default action ends the process. Ignored, it lets the write return an error,
    // which SQLite then reports.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, but could not undo a lowered hard limit.
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    action();
    // The limit goes back before the signal handler, so there is no moment at which the limit
    // applies and the signal would end the process. Both lines are reached only when `action`
    // returns normally.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
}

TEST_F(GoodsMasterTest, CheckWritableFindsEveryCauseAndChangesNothing)
{
    // Two of the three cases rest on permissions that really refuse a write, so without them the
    // test could not say anything.
    if (!ReadOnlyPath::possible())
        GTEST_SKIP() << "this machine cannot make a folder read-only for the test";
    // A situation in which writing must fail, and how to bring it about.
    struct Case
    {
        const char* what;
        // Gets the check as a function and calls it while the obstacle is in place. The obstacle
        // is gone when it returns, so the file can then be compared and used by the next case.
        std::function<void(const std::function<void()>&)> around;
        QString cause; // the engine's words for it
    };
    const QString dbPath = path();
    const QString folder = m_dir.path();
    const Case cases[] = {
        {"read-only file",
         [&](const std::function<void()>& check) {
             // Lives until the end of the lambda and so spans the check.
             ReadOnlyPath readOnly(dbPath);
             check();
         },
         QStringLiteral("readonly")},
        {"read-only folder, no journal can be made",
         [&](const std::function<void()>& check) {
             // SQLite puts its rollback journal beside the database. The file itself may be
             // written here, yet no transaction can change it, because the journal cannot be
             // created.
             ReadOnlyPath readOnly(folder);
             check();
         },
         QStringLiteral("unable to open")},
        {"no room for the journal", [&](const auto& check) { withFileSizeLimit(1024, check); },
         QString()},
    };
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    for (const Case& c : cases) {
        // The whole content as bytes, so that any change by the check shows, not only one in the
        // prices.
        const QByteArray before = [&] {
            QFile f(dbPath);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        c.around([&] {
            // Opened before the change, as the exchange's goods master is.
            SqliteGoodsMaster goods(dbPath, 50);
            goods.open();
            // The check has to find the obstacle by really trying to write, as the file's own
            // permissions say nothing about a full disk or a closed folder.
            const QString message = errorOf([&] { goods.checkWritable(); });
            EXPECT_TRUE(message.contains(dbPath) && message.contains(c.cause))
                << c.what << ": " << message.toStdString();
        });
        QFile f(dbPath);
        f.open(QIODevice::ReadOnly);
        EXPECT_EQ(f.readAll(), before) << c.what;
        // A journal left behind would be taken by the next connection for the trace of an
        // interrupted write.
        EXPECT_FALSE(QFile::exists(dbPath + QStringLiteral("-journal"))) << c.what;
    }
    // Writable again: the check passes and still changes nothing.
    master().checkWritable();
    // The exchange follows the check on the same connection, so a transaction left open by the
    // check would show here.
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Exchanged);
}

TEST_F(GoodsMasterTest, AnErrorOfTheWholeFileRaisesWhereARefusedRecordFails)
{
    if (!ReadOnlyPath::possible())
        GTEST_SKIP() << "this machine cannot make a folder read-only for the test";
    file().add(QStringLiteral("100000000001"), QString(), 1030, 1050);
    file().add(QStringLiteral("100000000002"), QString(), 1030, 1050);
    // The trigger refuses the first goods only, a fault of one record; the second can be written
    // as long as the file can.
    file().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"GOODSMST\" "
                               "WHEN OLD.\"商品コード\" = '100000000001' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    master();
    // A refused record is a result, so a caller working through a list can go on to the next
    // goods.
    EXPECT_EQ(
        master().exchangePrices(QStringLiteral("100000000001"), kPrice10, kPrice9, 1030, 1050),
        StoreResult::Failed);
    {
        ReadOnlyPath readOnly(m_dir.path()); // the journal cannot be made
        // With no journal no goods at all can be written, so this raises and ends the run, where a
        // Failed for every remaining goods would hide the common cause.
        const QString message = errorOf([&] {
            master().exchangePrices(QStringLiteral("100000000002"), kPrice10, kPrice9, 1030, 1050);
        });
        EXPECT_TRUE(message.contains(QStringLiteral("100000000002")) &&
                    message.contains(QStringLiteral("unable to open database file")))
            << message.toStdString();
    }
    // The exchange that raised has changed neither price.
    EXPECT_EQ(file().prices(QStringLiteral("100000000002")), QVariantList({1030, 1050}));
}

// What a batched walk hands out, each goods as one line: its code's bytes and storage, name,
// prices, rowid and, for a goods whose prices cannot be read, the message.
QString goodsLine(QByteArrayView code, GoodsKey::Stored stored, const QString& name, qint32 price10,
                  qint32 price9, qint64 rowid, const QString& unreadable)
{
    // Code bytes go in as hex and the storage kind as a number, so codes that decode to the same
    // string still give different lines.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(QString::fromLatin1(code.toByteArray().toHex()))
        .arg(int(stored))
        .arg(name)
        .arg(price10)
        .arg(price9)
        .arg(rowid)
        .arg(unreadable);
}

// Turns what a reader hands over into lines that compare with those of walkInStorageOrder. One
// sink serves one reader and is not shared, so it needs no lock.
class LineSink : public GoodsSink
{
public:
    // A readable goods is one with an empty message; passing it on keeps the format in one place.
    void add(const GoodsRow& goods) override { addUnreadable(goods, QString()); }
    void addUnreadable(const GoodsRow& goods, const QString& message) override
    {
        // A name comes either as ready text in nameText or as UTF-8 bytes in name. Everything is
        // copied into the line, so nothing refers to the row once this returns.
        lines.append(goodsLine(goods.code, goods.stored,
                               goods.nameText ? *goods.nameText : QString::fromUtf8(goods.name),
                               goods.price10, goods.price9, goods.rowid, message));
        // Kept beside the text so that a test can compare the ranges of the readers.
        rowids.push_back(goods.rowid);
    }
    QStringList lines;
    std::vector<qint64> rowids;
};

struct InBatches
{
    std::vector<LineSink> parts; // one a reader
    // Joins the parts in the order of the readers. This equals storage order only if the first
    // reader has the lower rowids, which comparing with the plain walk thereby checks too.
    QStringList lines() const
    {
        QStringList all;
        for (const LineSink& part : parts)
            all += part.lines;
        return all;
    }
};

// The whole batched walk; `afterFirstBatch` runs once, between the first batch and the next.
InBatches walkInBatches(GoodsMaster& master, const std::function<void()>& afterFirstBatch = {})
{
    InBatches walked;
    // The walk lives until this function returns or throws, and its hold on the file ends with it;
    // callers that write afterwards count on that.
    auto walk = master.batchWalkAnyOrderFrom(kFirst);
    // Sized in full before pointers to the elements are taken, since growing the vector later
    // would move them.
    walked.parts.resize(size_t(walk->readers()));
    std::vector<GoodsSink*> sinks;
    for (LineSink& part : walked.parts)
        sinks.push_back(&part);
    // Each call of next() fills the sinks with one more batch and returns false when nothing is
    // left. `afterFirstBatch` is reached only if the first call had a batch to give.
    for (bool first = true; walk->next(sinks); first = false) {
        if (first && afterFirstBatch)
            afterFirstBatch();
    }
    return walked;
}

QStringList walkInStorageOrder(GoodsMaster& master)
{
    // The reference for the batched walk: the same goods read one at a time and written by the
    // same goodsLine, with -1 where a record has no rowid.
    QStringList lines;
    for (auto walk = master.walkAnyOrderFrom(kFirst); !walk->atEnd(); walk->next()) {
        const GoodsRecord& goods = walk->current();
        lines.append(goodsLine(goods.key.bytes(), goods.key.stored(), goods.name, goods.price10,
                               goods.price9, goods.key.rowid().value_or(-1), goods.unreadable));
    }
    return lines;
}

// `count` goods in no code order, rowids 1 to `count`, and at chosen rowids what a walk must
// read with care: prices that cannot be read (at the ends of batches and of the first half),
// names stored as no text, a blob code, a code that is no valid text, a code before the first.
void writeManyGoods(GoodsFile& file, int count)
{
    // The codes are a 1 and eleven digits, scattered by the multiplication: i = 1 gives
    // 100000007919, while i = 127 gives 100000005710, 1005713 having passed the modulus 1000003.
    // As that is a prime, no code repeats for the counts used here. 金額１０ runs from 100 to 106
    // around the fixed 103.
    file.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < ") +
              QString::number(count) +
              QStringLiteral(") INSERT INTO GOODSMST SELECT printf('1%011d', i * 7919 % 1000003), "
                             "'品' || i, 100 + i % 7, 103, 0 FROM n"));
    // With 24000 goods, 12000 and 12001 lie on either side of the middle. In a small table the
    // higher rowids do not exist, and these updates change nothing there.
    file.exec(QStringLiteral(
        "UPDATE GOODSMST SET \"金額９\" = 'abc' WHERE rowid IN (4096, 4097, 12000, 12001)"));
    file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品名\" = NULL WHERE rowid = 4098"));
    file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品名\" = 12345 WHERE rowid = 18000"));
    file.exec(
        QStringLiteral("UPDATE GOODSMST SET \"商品名\" = 'ｶﾅ and kana かな' WHERE rowid = 31"));
    // SQLite sorts a blob after every text, so this goods still lies past the first code and must
    // be handed out, with its storage kind kept.
    file.exec(QStringLiteral(
        "UPDATE GOODSMST SET \"商品コード\" = CAST('100000000001' AS BLOB) WHERE rowid = 8192"));
    // The bytes are 1000 and FF. FF sorts after any digit, so this code too lies past the first
    // one.
    file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品コード\" = CAST(x'31303030ff' AS TEXT) "
                             "WHERE rowid = 15000"));
    // Begins with 0 and so sorts before the first code. It is the one goods a walk leaves out,
    // which is why the test expects one fewer than were written.
    file.exec(QStringLiteral("UPDATE GOODSMST SET \"商品コード\" = '0999' WHERE rowid = 12"));
}

// A large table in rollback-journal mode is read by two connections, each its half of the
// rowids; what they hand out, one reader after the other, is what the walk in storage order
// reads, goods for goods. A small table, and a file in WAL mode, are read by one.
TEST(BatchedWalk, HandsOutWhatTheWalkInStorageOrderReads)
{
    // How the table is made and how many readers the walk is expected to use for it.
    const struct
    {
        const char* what;
        int goods;
        const char* journal;
        int readers;
        bool extremeRowids = false; // the lowest and the highest rowid there are
    } cases[] = {
        {"a few goods", 300, "DELETE", 1},
        {"many goods", 24000, "DELETE", 2},
        {"many goods, a persistent journal", 24000, "PERSIST", 2},
        {"many goods in WAL mode", 24000, "WAL", 1},
        {"many goods, rowids at both ends of their range", 24000, "DELETE", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("GOODSMST.DB"));
        GoodsFile file(path);
        file.exec(GoodsFile::kStandardTable);
        writeManyGoods(file, c.goods);
        // With the lowest and highest 64-bit rowid in the table, last minus first no longer fits
        // in 64 bits, so a middle computed that way would be wrong.
        if (c.extremeRowids) {
            file.exec(
                QStringLiteral("UPDATE GOODSMST SET rowid = -9223372036854775808 WHERE rowid = 1"));
            file.exec(
                QStringLiteral("UPDATE GOODSMST SET rowid = 9223372036854775807 WHERE rowid = 2"));
        }
        file.rows(QStringLiteral("PRAGMA journal_mode = %1").arg(QString::fromLatin1(c.journal)));
        SqliteGoodsMaster master(path, 50);
        master.open();
        const QStringList expected = walkInStorageOrder(master);
        const InBatches walked = walkInBatches(master);
        // Asserted first, because the parts are taken by index below.
        ASSERT_EQ(int(walked.parts.size()), c.readers);
        EXPECT_EQ(walked.lines(), expected);
        EXPECT_EQ(expected.size(), c.goods - 1); // all but the code before the first
        if (c.readers == 2) {
            // Each reads its own half, and the halves follow one another.
            const std::vector<qint64>& first = walked.parts[0].rowids;
            const std::vector<qint64>& second = walked.parts[1].rowids;
            ASSERT_FALSE(first.empty());
            ASSERT_FALSE(second.empty());
            // The highest rowid of the first reader lies below the lowest of the second: no goods
            // is read twice and the order of the parts is the storage order.
            EXPECT_LT(*std::max_element(first.begin(), first.end()),
                      *std::min_element(second.begin(), second.end()));
            // Of 24000 goods each reader must have more than 6000, so the work is really shared.
            // With the extreme rowids this cannot be asked: a division by rowid range may leave
            // almost all goods on one side.
            if (!c.extremeRowids) {
                EXPECT_GT(first.size(), size_t(c.goods / 4));
                EXPECT_GT(second.size(), size_t(c.goods / 4));
            }
        }
        // The walk is gone: another program writes again.
        file.exec(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = 1 WHERE rowid = 1"));
    }
}

// A file large enough to be read by two connections, open with a short lock wait.
class TwoReaderFile : public ::testing::Test
{
protected:
    // The master is opened in the body, after the table is written, because open() raises when the
    // table is missing. With 24000 goods in a rollback-journal file the walk uses two readers, as
    // the test above shows.
    TwoReaderFile()
    {
        file.exec(GoodsFile::kStandardTable);
        writeManyGoods(file, 24000);
        master.open();
    }

    // The order of declaration matters: path needs the folder, and file and master need path. On
    // destruction the connections go before the folder does.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GOODSMST.DB"));
    GoodsFile file{path};
    SqliteGoodsMaster master{path, 50};
};

// The two readers read one state of the file: another program that changes goods in both
// halves while they read cannot commit before both have finished, and they hand out none of its
// changes; it commits once the walk is gone.
TEST_F(TwoReaderFile, ReadOneStateWhileAnotherProgramWaitsToCommit)
{
    // The state before the other program's change, to which the walk must keep from its first
    // batch to its last.
    const QStringList before = walkInStorageOrder(master);

    Sqlite::Connection other;
    ASSERT_FALSE(other.open(path, Sqlite::Connection::Mode::ReadWrite, 0).isError());
    Sqlite::Error commit;
    // The change is made from within the walk, after the first batch, when both readers still have
    // goods ahead of them.
    const InBatches walked = walkInBatches(master, [&] {
        // Goods neither reader has reached yet, one in each half.
        ASSERT_FALSE(other.execute("BEGIN IMMEDIATE").isError());
        ASSERT_FALSE(other
                         .execute("UPDATE GOODSMST SET \"金額１０\" = 1 "
                                  "WHERE rowid IN (9000, 23000)")
                         .isError());
        // The update only needs the write reservation, which readers allow, but committing needs
        // the file alone. The error is kept for later, as an assertion here would leave just the
        // lambda.
        commit = other.execute("COMMIT");
    });
    // With a single reader the test would pass without showing anything about two of them
    // agreeing.
    ASSERT_EQ(walked.parts.size(), 2u);
    // The refusal must be a lock and no other error. The transaction stays open after it and can
    // be committed again.
    EXPECT_TRUE(commit.isLock()) << commit.message.toStdString();
    EXPECT_EQ(walked.lines(), before);
    // Works now that walkInBatches has returned and its walk is gone, without the update being
    // repeated.
    EXPECT_FALSE(other.execute("COMMIT").isError());
    // Both changed goods are stored, so the walk delayed the other program and did not cost it its
    // change.
    EXPECT_EQ(file.rows(QStringLiteral("SELECT count(*) FROM GOODSMST WHERE \"金額１０\" = 1")),
              QList<QVariantList>({{2}}));
}

// The goods master's interrupt reaches both readers: a walk read by two stops with the engine's
// error, and another program writes again once it is gone.
TEST_F(TwoReaderFile, AnInterruptStopsBothReaders)
{
    QString error;
    int readers = 0;
    // Caught here and not by a helper, so a walk that ends without an error leaves the message
    // empty and is noticed below.
    try {
        walkInBatches(master, [&] { master.interruptCall(1); });
    } catch (const AppError& e) {
        error = e.message();
    }
    {
        auto walk = master.batchWalkAnyOrderFrom(kFirst);
        readers = walk->readers();
    }
    EXPECT_EQ(readers, 2);
    EXPECT_FALSE(error.isEmpty());
    // The message says that the goods could not be read, so an interrupted walk cannot be mistaken
    // for one that reached its end.
    EXPECT_TRUE(error.contains(QStringLiteral("を読めません"))) << error.toStdString();
    // Goes through only if neither reader still holds its shared lock after the interrupt.
    file.exec(QStringLiteral("UPDATE GOODSMST SET \"金額１０\" = 1 WHERE rowid = 1"));
}

} // namespace
