// The search's typed rows: what goes in comes out, whatever the text, across chunks and blocks;
// reordering, cutting and the exchanged mark.
#include "job/SearchResults.h"
#include "goods/GoodsMaster.h"

#include <gtest/gtest.h>

namespace {

// The record's own prices stay 0 because append() takes the prices as separate arguments. Give
// `rawCode` when the stored bytes are not what `code` would encode to; the key then carries those
// bytes and is marked as raw text.
GoodsRecord goods(const QString& code, const QString& name, const QByteArray& rawCode = {})
{
    return GoodsRecord{code,
                       name,
                       0,
                       0,
                       rawCode.isEmpty() ? GoodsKey(code)
                                         : GoodsKey(rawCode, GoodsKey::Stored::RawText),
                       QString()};
}

TEST(SearchResults, EveryKindOfTextComesBackAsWritten)
{
    // Decoding puts replacement characters where 0xff and 0xfe stood, so the code string can't
    // give the bytes back. Only the key can, which is why codeBytes() and the stored kind are
    // checked as well as code().
    const QByteArray raw("\x31\x30\xff\xfe\x30", 5); // no valid UTF-8
    const QString longName(300000, QChar(u'名'));    // more than a text block
    struct Case
    {
        GoodsRecord goods;
        qint32 newPrice;
        qint32 oldPrice;
        bool target;
    };
    // The target flag is stored as given, not worked out from the prices: 3 and 4 go in unmarked,
    // 1 and 2 marked. The ＡＢＣ row holds both ends of the qint32 range. The short last row shows
    // that an oversized text leaves the rows after it intact.
    const Case cases[] = {
        {goods(QStringLiteral("100000000001"), QStringLiteral("りんご")), 1030, 1050, true},
        {goods(QStringLiteral("100000000002"), QStringLiteral("Café crème")), -5, -5, false},
        {goods(QStringLiteral("2"), QString()), 0, 0, false},
        {goods(QString::fromUtf8(raw), QStringLiteral("raw"), raw), 0, 1, true},
        {goods(QStringLiteral("ＡＢＣ"), longName), 2147483647, -2147483647 - 1, false},
        {goods(QStringLiteral("100000000003"), QStringLiteral("絵文字🍎")), 1, 2, true},
        // Codes around the length a row holds itself; longer ones keep it with their text.
        {goods(QString(4094, QChar(u'7')), QStringLiteral("4094")), 3, 4, false},
        {goods(QString(4095, QChar(u'8')), QStringLiteral("4095")), 5, 6, true},
        {goods(QString(70000, QChar(u'9')), longName), 7, 8, false},
        {goods(QStringLiteral("100000000004"), QStringLiteral("後")), 9, 10, false},
    };
    SearchResults results;
    for (const Case& c : cases)
        results.append(c.goods, c.newPrice, c.oldPrice, c.target);

    // Has to be an ASSERT, since the loop below uses the row number as an index into `cases`.
    ASSERT_EQ(results.size(), int(std::size(cases)));
    EXPECT_EQ(results.targetCount(), 4);
    for (int i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(results.code(i), c.goods.code) << i;
        EXPECT_EQ(results.name(i), c.goods.name) << i;
        EXPECT_EQ(results.newPrice(i), c.newPrice) << i;
        EXPECT_EQ(results.oldPrice(i), c.oldPrice) << i;
        EXPECT_EQ(results.isTarget(i), c.target) << i;
        EXPECT_FALSE(results.isExchanged(i)) << i;
        EXPECT_EQ(results.key(i), c.goods.key) << i;
        EXPECT_EQ(results.key(i).stored(), c.goods.key.stored()) << i;
        EXPECT_EQ(results.codeBytes(i).toByteArray(), c.goods.key.bytes()) << i;
    }
}

TEST(SearchResults, ManyRowsKeepTheirOwnValuesThroughReorderAndCut)
{
    constexpr int kRows = 20000; // several chunks of rows and blocks of text
    SearchResults results;
    for (int i = 0; i < kRows; ++i) {
        // The LL suffix is needed: the sum goes beyond 32 bits.
        const QString code = QString::number(100000000000LL + i);
        results.append(goods(code, QStringLiteral("商品%1").arg(i)), i, i % 3 == 0 ? i + 1 : i,
                       i % 3 == 0);
    }
    // Marked before the reorder, to show that the mark moves with its row instead of staying at
    // index 3.
    results.setExchanged(3);

    std::vector<int> order;
    for (int i = kRows - 1; i >= 0; --i)
        order.push_back(i);
    // Entry i of `order` names the old row that moves to row i, so row 0 gets old row 19999. A
    // full reversal is its own inverse and can't show a mix-up of direction; the uneven order in
    // the next test can.
    results.reorder(order);
    ASSERT_EQ(results.size(), kRows);
    // Both ends, two neighbours around 4096, and kRows - 4, where old row 3 with its exchanged
    // mark lands.
    for (int i : {0, 1, 4095, 4096, kRows - 4, kRows - 1}) {
        const int was = kRows - 1 - i;
        EXPECT_EQ(results.code(i), QString::number(100000000000LL + was)) << i;
        EXPECT_EQ(results.name(i), QStringLiteral("商品%1").arg(was)) << i;
        EXPECT_EQ(results.newPrice(i), was) << i;
        EXPECT_EQ(results.isTarget(i), was % 3 == 0) << i;
        EXPECT_EQ(results.isExchanged(i), was == 3) << i;
    }
    const int targets = results.targetCount();
    // The multiples of 3 from 0 to 19998, rounded up: 20002 / 3 gives 6667.
    EXPECT_EQ(targets, (kRows + 2) / 3);

    // The last rows (the first ones written) go, and their targets with them.
    results.truncate(kRows - 4);
    EXPECT_EQ(results.size(), kRows - 4);
    EXPECT_EQ(results.targetCount(), targets - 2); // rows 0 and 3 were targets
    results.truncate(kRows);                       // no growth
    EXPECT_EQ(results.size(), kRows - 4);

    // The new row takes the first index freed by the cut, and the count goes from two below
    // `targets` to one below.
    results.append(goods(QStringLiteral("9"), QStringLiteral("後")), 1, 2, true);
    EXPECT_EQ(results.name(kRows - 4), QStringLiteral("後"));
    EXPECT_EQ(results.targetCount(), targets - 1);
    results.clear();
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(results.targetCount(), 0);
}

TEST(SearchResults, TheOrderTheRowsWereReadInFollowsThemThroughReorderCutAndAppend)
{
    SearchResults results;
    for (int i = 0; i < 10; ++i) {
        // Where the goods master said the record lies goes with it: here 100 times its code.
        GoodsRecord record = goods(QString::number(i), QStringLiteral("n"));
        // Tying the rowid to the code lets the checks below tell whether a rowid has stayed with
        // its own goods after any move.
        record.key.setRowid(100 * i);
        results.append(record, i, 1000 + i, i % 3 != 0);
    }
    // The k-th goods appended: where it stands now, in the order appended. A target read k-th
    // is that row's, by its one look-up too.
    const auto readOrder = [&results] {
        QStringList codes;
        for (int i = 0; i < results.size(); ++i) {
            const int row = results.storageOrderRow(i);
            codes.append(results.code(row));
            EXPECT_EQ(results.key(row).rowid(), results.code(row).toInt() * 100) << row;
            // targetReadAt() takes the position in reading order, not the row, and gives nothing
            // for goods that are no target, here 0, 3, 6 and 9. Its fields must match what the
            // separate accessors say of the same row.
            const std::optional<SearchResults::Target> target = results.targetReadAt(i);
            EXPECT_EQ(target.has_value(), results.isTarget(row)) << i;
            if (target) {
                EXPECT_EQ(target->row, row) << i;
                EXPECT_EQ(target->key.bytes(), results.codeBytes(row)) << i;
                EXPECT_EQ(target->key.rowid(), results.key(row).rowid()) << i;
                EXPECT_EQ(target->newPrice, results.newPrice(row)) << i;
                EXPECT_EQ(target->oldPrice, results.oldPrice(row)) << i;
            }
        }
        return codes;
    };
    const QStringList appended = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(readOrder(), appended);

    results.reorder({3, 7, 0, 9, 1, 8, 2, 6, 4, 5}); // two cycles and more
    // Old row 3 comes to row 0. Were the order applied the other way round, goods 2 would stand
    // here, because entry 2 is the one holding 0.
    EXPECT_EQ(results.code(0), QStringLiteral("3"));
    EXPECT_EQ(readOrder(), appended);
    // The entries refer to the rows as they stand now, not as appended: row 9 currently holds
    // goods 5, which therefore moves to row 0.
    results.reorder({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    EXPECT_EQ(results.code(0), QStringLiteral("5"));
    EXPECT_EQ(readOrder(), appended);

    // Rows now: 5 4 6 2 8 1 9 0 7 3; the last four go, the others keep their order.
    results.truncate(6);
    // The reading positions close up over the rows that went. Position 0 now means goods 1, which
    // stands at row 5.
    EXPECT_EQ(readOrder(), QStringList({"1", "2", "4", "5", "6", "8"}));
    GoodsRecord last = goods(QStringLiteral("10"), QStringLiteral("n"));
    // 100 times the code again, as the lambda expects of every row.
    last.key.setRowid(1000);
    results.append(last, 10, 1010, true);
    EXPECT_EQ(readOrder(), QStringList({"1", "2", "4", "5", "6", "8", "10"}));
}

// Rowids from 0 to 2147483647 are kept. One more than that, or a negative one, comes back as none
// at all, not as a wrapped number that would point at another record. 0 is a real rowid and must
// stay distinct from none.
TEST(SearchResults, KeepsARowidOnlyWhenTheGoodsMasterGaveOneThatFits)
{
    SearchResults results;
    const QList<std::optional<qint64>> given = {std::nullopt, 0, 2147483647LL, 2147483648LL, -5};
    const QList<std::optional<qint64>> kept = {std::nullopt, 0, 2147483647LL, std::nullopt,
                                               std::nullopt};
    for (const std::optional<qint64>& rowid : given) {
        GoodsRecord record = goods(QStringLiteral("100000000001"), QStringLiteral("n"));
        record.key.setRowid(rowid);
        results.append(record, 1, 2, true);
    }
    for (int i = 0; i < results.size(); ++i)
        EXPECT_EQ(results.key(i).rowid(), kept[i]) << i;
}

} // namespace
