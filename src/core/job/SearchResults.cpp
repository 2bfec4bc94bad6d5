// What the correction search found, kept compactly.
#include "SearchResults.h"

#include "goods/GoodsMaster.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// One goods: 24 bytes here, its code and name one after the other in a text block. A name
// whose characters all fit in one byte is kept a byte a character, others as UTF-16.
struct SearchResults::Row
{
    quint32 block : 24; // 2^24 blocks of 1 MiB: far more text than memory holds
    quint32 flags : 8;
    quint32 offset : 20;     // within the block: a text starts in the first 1 MiB of its block
    quint32 codeLength : 12; // bytes; kLongCode: the length is in the 4 bytes before the code
    quint32 nameLength;      // characters
    qint32 newPrice;
    qint32 oldPrice;
    qint32 rowid; // -1: none
};

namespace {

constexpr quint32 kLongCode = 0xfff;

enum : quint8 {
    kTarget = 1,
    kExchanged = 2,
    kRawCode = 4,
    kWideName = 8,
    kBlobCode = 16,
};

bool fitsLatin1(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

} // namespace

SearchResults::SearchResults() = default;
SearchResults::~SearchResults() = default;
SearchResults::SearchResults(SearchResults&&) noexcept = default;
SearchResults& SearchResults::operator=(SearchResults&&) noexcept = default;

SearchResults::Row& SearchResults::written(int i)
{
    return m_chunks[size_t(i) >> kChunkShift][size_t(i) & (kChunkSize - 1)];
}

const SearchResults::Row& SearchResults::written(int i) const
{
    return m_chunks[size_t(i) >> kChunkShift][size_t(i) & (kChunkSize - 1)];
}

SearchResults::Row& SearchResults::row(int i)
{
    return written(m_order.empty() ? i : m_order[size_t(i)]);
}

const SearchResults::Row& SearchResults::row(int i) const
{
    return written(m_order.empty() ? i : m_order[size_t(i)]);
}

const char* SearchResults::textOf(const Row& r) const
{
    return m_blocks[r.block].get() + r.offset;
}

QByteArrayView SearchResults::codeOf(const Row& r) const
{
    const char* text = textOf(r);
    if (r.codeLength != kLongCode)
        return {text, qsizetype(r.codeLength)};
    quint32 length = 0;
    std::memcpy(&length, text, sizeof length);
    return {text + sizeof length, qsizetype(length)};
}

std::pair<quint32, quint32> SearchResults::reserveText(quint32 bytes)
{
    if (m_blockUsed >= kBlockSize || bytes > kBlockSize - m_blockUsed) {
        if (m_blocks.size() >= (size_t(1) << 24))
            throw std::bad_alloc(); // more than a row can address
        // A text longer than a block gets a block of its own size; not zero-filled, as every
        // byte of it used is written first.
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(std::max(bytes, kBlockSize)));
        m_blockUsed = 0;
    }
    const std::pair<quint32, quint32> at{quint32(m_blocks.size() - 1), m_blockUsed};
    m_blockUsed = bytes > kBlockSize ? kBlockSize : m_blockUsed + bytes;
    return at;
}

void SearchResults::append(const GoodsRecord& goods, qint32 newPrice, qint32 oldPrice, bool target)
{
    putText(goods.key.bytes(), goods.key.stored(), goods.key.rowid().value_or(-1), goods.name,
            newPrice, oldPrice, target);
}

void SearchResults::append(const GoodsRow& goods, QStringView name, qint32 newPrice,
                           qint32 oldPrice, bool target)
{
    putText(goods.code, goods.stored, goods.rowid, name, newPrice, oldPrice, target);
}

void SearchResults::putText(QByteArrayView code, GoodsKey::Stored stored, qint64 rowid,
                            QStringView name, qint32 newPrice, qint32 oldPrice, bool target)
{
    if (!fitsLatin1(name)) {
        put(code, stored, rowid, nullptr, name.utf16(), quint32(name.size()), newPrice, oldPrice,
            target);
        return;
    }
    // One byte a character: written into the block where put() leaves room for it.
    char* out = put(code, stored, rowid, nullptr, nullptr, quint32(name.size()), newPrice, oldPrice,
                    target);
    for (const QChar c : name)
        *out++ = char(c.unicode());
}

void SearchResults::appendLatin1(const GoodsRow& goods, QByteArrayView name, qint32 newPrice,
                                 qint32 oldPrice, bool target)
{
    put(goods.code, goods.stored, goods.rowid, name.data(), nullptr, quint32(name.size()), newPrice,
        oldPrice, target);
}

void SearchResults::reserve(int rows)
{
    const size_t chunks = (size_t(std::max(rows, 0)) + kChunkSize - 1) >> kChunkShift;
    m_chunks.reserve(chunks);
    while (m_chunks.size() < chunks)
        m_chunks.push_back(std::make_unique_for_overwrite<Row[]>(kChunkSize));
}

SearchResults::Row& SearchResults::nextRow()
{
    if ((size_t(m_written) >> kChunkShift) >= m_chunks.size())
        m_chunks.push_back(std::make_unique_for_overwrite<Row[]>(kChunkSize));
    return written(m_written);
}

// A Latin-1 name given as neither bytes nor text is written by the caller, where the returned
// pointer says.
char* SearchResults::put(QByteArrayView code, GoodsKey::Stored stored, qint64 rowid,
                         const char* latin1, const void* wide, quint32 nameLength, qint32 newPrice,
                         qint32 oldPrice, bool target)
{
    const quint32 nameBytes = nameLength * (wide ? 2 : 1);
    const quint32 codeBytes = quint32(code.size());
    const bool longCode = codeBytes >= kLongCode;
    const auto [block, offset] =
        reserveText((longCode ? quint32(sizeof(quint32)) : 0) + codeBytes + nameBytes);
    char* text = m_blocks[block].get() + offset;
    if (longCode) {
        std::memcpy(text, &codeBytes, sizeof codeBytes);
        text += sizeof codeBytes;
    }
    if (codeBytes != 0)
        std::memcpy(text, code.data(), codeBytes);
    char* const name = text + codeBytes;
    if (wide && nameBytes != 0)
        std::memcpy(name, wide, nameBytes);
    else if (latin1 && nameBytes != 0)
        std::memcpy(name, latin1, nameBytes);

    Row& r = nextRow();
    r = Row{block,
            quint8((target ? kTarget : 0) | (stored != GoodsKey::Stored::Text ? kRawCode : 0) |
                   (wide ? kWideName : 0) | (stored == GoodsKey::Stored::Blob ? kBlobCode : 0)),
            offset,
            longCode ? kLongCode : codeBytes,
            nameLength,
            newPrice,
            oldPrice,
            rowid >= 0 && rowid <= std::numeric_limits<qint32>::max() ? qint32(rowid) : -1};
    if (!m_order.empty())
        m_order.push_back(m_written);
    if (!m_storageOrder.empty())
        m_storageOrder.push_back(m_size);
    ++m_written;
    ++m_size;
    m_targets += target ? 1 : 0;
    return name;
}

void SearchResults::take(SearchResults&& other)
{
    if (other.m_size == 0)
        return;
    if (m_size == 0) {
        *this = std::move(other);
        return;
    }
    // The other's texts keep their blocks, numbered after these; each of its rows is copied
    // once, its chunk freed as soon as it is done.
    const quint32 firstBlock = quint32(m_blocks.size());
    if (m_blocks.size() + other.m_blocks.size() > (size_t(1) << 24))
        throw std::bad_alloc(); // more than a row can address
    for (std::unique_ptr<char[]>& block : other.m_blocks)
        m_blocks.push_back(std::move(block));
    m_blockUsed = other.m_blockUsed;
    for (int i = 0; i < other.m_written; ++i) {
        Row& r = nextRow();
        r = other.written(i);
        r.block += firstBlock;
        ++m_written;
        if ((i & (kChunkSize - 1)) == kChunkSize - 1)
            other.m_chunks[size_t(i) >> kChunkShift].reset();
    }
    m_chunks.resize((size_t(m_written) + kChunkSize - 1) >> kChunkShift); // room made, unused
    m_size += other.m_size;
    m_targets += other.m_targets;
    other = SearchResults();
}

QByteArrayView SearchResults::codeBytes(int i) const
{
    return codeOf(row(i));
}

QString SearchResults::code(int i) const
{
    const QByteArrayView bytes = codeBytes(i);
    return QString::fromUtf8(bytes.data(), bytes.size());
}

bool SearchResults::codeIsBlob(int i) const
{
    return row(i).flags & kBlobCode;
}

GoodsKey SearchResults::key(int i) const
{
    return keyOf(row(i));
}

std::optional<SearchResults::Target> SearchResults::targetReadAt(int i) const
{
    // The rows were written in the order they were read, and every reorder() keeps that order
    // the inverse of the list's: the goods read i-th is the i-th written, unless a truncate()
    // left rows behind.
    const Row& r = m_size == m_written ? written(i) : row(storageOrderRow(i));
    if (!(r.flags & kTarget))
        return std::nullopt;
    return Target{storageOrderRow(i), keyOf(r), r.newPrice, r.oldPrice};
}

GoodsKey SearchResults::keyOf(const Row& r) const
{
    const GoodsKey::Stored stored = (r.flags & kBlobCode)  ? GoodsKey::Stored::Blob
                                    : (r.flags & kRawCode) ? GoodsKey::Stored::RawText
                                                           : GoodsKey::Stored::Text;
    const QByteArrayView code = codeOf(r);
    return GoodsKey(QByteArray::fromRawData(code.data(), code.size()), stored,
                    r.rowid >= 0 ? std::optional<qint64>(r.rowid) : std::nullopt);
}

QString SearchResults::name(int i) const
{
    const Row& r = row(i);
    const QByteArrayView code = codeOf(r);
    const char* name = code.data() + code.size();
    if (!(r.flags & kWideName))
        return QString::fromLatin1(name, qsizetype(r.nameLength));
    QString text(qsizetype(r.nameLength), Qt::Uninitialized);
    std::memcpy(text.data(), name, size_t(r.nameLength) * 2);
    return text;
}

qint32 SearchResults::newPrice(int i) const
{
    return row(i).newPrice;
}

qint32 SearchResults::oldPrice(int i) const
{
    return row(i).oldPrice;
}

bool SearchResults::isTarget(int i) const
{
    return row(i).flags & kTarget;
}

bool SearchResults::isExchanged(int i) const
{
    return row(i).flags & kExchanged;
}

void SearchResults::setExchanged(int i)
{
    row(i).flags |= kExchanged;
}

void SearchResults::reorder(std::vector<int> order)
{
    // The goods read k-th was in row m_storageOrder[k] (or k), which is now row inverse[that].
    // Made by one scatter: independent writes, where following the permutation's cycles in
    // place waited for each read.
    std::vector<int> inverse(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        inverse[size_t(order[i])] = int(i);
    if (m_storageOrder.empty()) {
        m_storageOrder = std::move(inverse);
    } else {
        for (int& row : m_storageOrder)
            row = inverse[size_t(row)];
        std::vector<int>().swap(inverse);
    }
    // Row i is what row order[i] was: written where that one was.
    if (!m_order.empty()) {
        for (int& entry : order)
            entry = m_order[size_t(entry)];
    }
    m_order = std::move(order);
}

void SearchResults::truncate(int rows)
{
    if (rows >= m_size)
        return;
    if (rows <= 0) {
        clear();
        return;
    }
    for (int i = rows; i < m_size; ++i)
        m_targets -= isTarget(i) ? 1 : 0;
    m_size = rows;
    std::erase_if(m_storageOrder, [rows](int row) { return row >= rows; });
    if (m_order.empty()) {
        m_written = rows;
        m_chunks.resize((size_t(rows) + kChunkSize - 1) >> kChunkShift);
    } else {
        // The rows cut stay written (and their texts kept, as always) until the list is cleared.
        m_order.resize(size_t(rows));
    }
}

void SearchResults::clear()
{
    *this = SearchResults();
}
