// What the correction search found: one typed row per goods visited, in code order, kept
// compactly (a million goods fit in well under 100 MB).
#pragma once

#include "goods/GoodsKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

struct GoodsRecord;
struct GoodsRow;

class SearchResults
{
public:
    SearchResults();
    ~SearchResults();
    SearchResults(SearchResults&&) noexcept;
    SearchResults& operator=(SearchResults&&) noexcept;

    // Rows count from 0; the grids show row i as grid row i + 1.
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // The code's stored bytes: its UTF-8 text, or the very bytes of a code its text cannot address.
    QByteArrayView codeBytes(int row) const;
    // The code as text (replacement characters where its bytes are no valid text).
    QString code(int row) const;
    // Where the goods lies: its code as stored and, when the goods master's walk said so and it
    // is from 0 to 2^31 - 1, its rowid, where the exchange finds the record first. The key's
    // bytes are the list's own, not copied: valid while the list lives and is not changed.
    GoodsKey key(int row) const;
    // The code is stored as a blob (key(row).isBlob()), without a key made: the search's sort asks
    // it of every comparison.
    bool codeIsBlob(int row) const;
    QString name(int row) const;
    qint32 newPrice(int row) const; // the price at the current rate, as the search read it
    qint32 oldPrice(int row) const; // the price at the previous rate
    // The new-rate price was strictly lower: the goods is a replacement target.
    bool isTarget(int row) const;
    // The replacement exchanged the goods' prices in the goods master and the list shows so.
    bool isExchanged(int row) const;
    void setExchanged(int row);
    int targetCount() const { return m_targets; }
    // The row of the goods that the search read `i`-th: the goods master's storage order when
    // its walk read in that order, the rows' own order otherwise. The exchange stores in this
    // order, so that the stores of a short stretch of time touch neighbouring pages.
    int storageOrderRow(int i) const
    {
        return m_storageOrder.empty() ? i : m_storageOrder[size_t(i)];
    }
    // The goods read `i`-th when it is a replacement target: its row (storageOrderRow(i)), key
    // and prices, read with one look-up where asking the row for each would go through the
    // list's order each time.
    struct Target
    {
        int row;
        GoodsKey key;
        qint32 newPrice;
        qint32 oldPrice;
    };
    std::optional<Target> targetReadAt(int i) const;

    // Adds a goods visited: its code and name from `goods`, the two prices in their roles.
    void append(const GoodsRecord& goods, qint32 newPrice, qint32 oldPrice, bool target);
    // The same from a batched walk's row (its rowid negative: none), the name given apart: as
    // text, or as bytes of Latin-1, one a character (a name in ASCII needs no decoding).
    void append(const GoodsRow& goods, QStringView name, qint32 newPrice, qint32 oldPrice,
                bool target);
    void appendLatin1(const GoodsRow& goods, QByteArrayView name, qint32 newPrice, qint32 oldPrice,
                      bool target);
    // Makes room for `rows` rows on the calling thread, so that memory of rows another thread
    // writes, once freed, serves this thread's allocations again (each thread allocates from
    // an arena of its own); nothing is written yet.
    void reserve(int rows);
    // Adds the rows of `other` after these, in their order (their texts are moved, not copied);
    // both must be in the order written (no reorder() yet). `other` is left empty.
    void take(SearchResults&& other);
    // Row i takes what row order[i] held; `order` holds each row once. The order in which the
    // rows were read (storageOrderRow) follows them. The rows themselves stay where they were
    // written: the list reads them through `order` (4 bytes a goods, where moving them took a
    // second copy of every row and a cache miss each).
    void reorder(std::vector<int> order);
    // Keeps the first `rows` rows.
    void truncate(int rows);
    void clear();

private:
    struct Row;
    static constexpr int kChunkShift = 12; // 4096 rows a chunk
    static constexpr int kChunkSize = 1 << kChunkShift;
    static constexpr quint32 kBlockSize = 1u << 20; // texts are kept in blocks of 1 MiB

    // Row i of the list, wherever it is kept.
    Row& row(int i);
    const Row& row(int i) const;
    // The i-th row written.
    Row& written(int i);
    const Row& written(int i) const;
    // The key of row `r`.
    GoodsKey keyOf(const Row& r) const;
    const char* textOf(const Row& r) const;
    // The code's bytes, where the row's text starts.
    QByteArrayView codeOf(const Row& r) const;
    // Room for `bytes` bytes of text in one piece: where it is.
    std::pair<quint32, quint32> reserveText(quint32 bytes);
    // Adds a row whose name is `name`: kept a byte a character where each fits in one, as
    // UTF-16 otherwise.
    void putText(QByteArrayView code, GoodsKey::Stored stored, qint64 rowid, QStringView name,
                 qint32 newPrice, qint32 oldPrice, bool target);
    // Adds a row: its name `nameLength` characters, of `latin1` (one byte each) or of `wide`;
    // where its name lies.
    char* put(QByteArrayView code, GoodsKey::Stored stored, qint64 rowid, const char* latin1,
              const void* wide, quint32 nameLength, qint32 newPrice, qint32 oldPrice, bool target);
    // The next row to be written, its chunk made when it has none.
    Row& nextRow();

    int m_size = 0;
    int m_targets = 0;
    int m_written = 0; // rows written, those a truncate() left behind included
    std::vector<std::unique_ptr<Row[]>> m_chunks;
    // Where list row i was written, once a reorder() ordered them; empty: at i.
    std::vector<int> m_order;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    quint32 m_blockUsed = kBlockSize; // bytes used in the last block; full: none yet
    // The rows in the order they were read, once a reorder() moved them; empty: row order.
    std::vector<int> m_storageOrder;
};
