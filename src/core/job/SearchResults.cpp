// What the correction search found, kept compactly.
#include "SearchResults.h"

#include "goods/GoodsMaster.h"

#include <cstring>
#include <limits>

// One goods: 28 bytes here, its code and name one after the other in a text block. A name
// whose characters all fit in one byte is kept a byte a character, others as UTF-16.
struct SearchResults::Row
{
    quint32 block;
    quint32 offset;
    quint32 codeLength; // bytes
    quint32 nameLength; // characters
    qint32 newPrice;
    qint32 oldPrice;
    qint32 rowid; // -1: none
    quint8 flags;
};

namespace {

enum : quint8 {
    kTarget = 1,
    kExchanged = 2,
    kRawCode = 4,
    kWideName = 8,
    kBlobCode = 16,
};

bool fitsLatin1(const QString& text)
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

SearchResults::Row& SearchResults::row(int i)
{
    return m_chunks[size_t(i) >> kChunkShift][size_t(i) & (kChunkSize - 1)];
}

const SearchResults::Row& SearchResults::row(int i) const
{
    return m_chunks[size_t(i) >> kChunkShift][size_t(i) & (kChunkSize - 1)];
}

const char* SearchResults::textOf(const Row& r) const
{
    return m_blocks[r.block].get() + r.offset;
}

std::pair<quint32, quint32> SearchResults::reserveText(quint32 bytes)
{
    if (bytes > kBlockSize - m_blockUsed || m_blocks.empty()) {
        // A text longer than a block gets a block of its own size.
        m_blocks.push_back(std::make_unique<char[]>(std::max(bytes, kBlockSize)));
        m_blockUsed = 0;
    }
    const std::pair<quint32, quint32> at{quint32(m_blocks.size() - 1), m_blockUsed};
    m_blockUsed = bytes > kBlockSize ? kBlockSize : m_blockUsed + bytes;
    return at;
}

void SearchResults::append(const GoodsRecord& goods, qint32 newPrice, qint32 oldPrice, bool target)
{
    const QByteArray& code = goods.key.bytes();
    const bool raw = goods.key.stored() != GoodsKey::Stored::Text;
    const std::optional<qint64> rowid = goods.key.rowid();
    const bool wide = !fitsLatin1(goods.name);
    const quint32 nameBytes = quint32(goods.name.size()) * (wide ? 2 : 1);
    const auto [block, offset] = reserveText(quint32(code.size()) + nameBytes);
    char* text = m_blocks[block].get() + offset;
    std::memcpy(text, code.constData(), size_t(code.size()));
    if (wide) {
        std::memcpy(text + code.size(), goods.name.utf16(), nameBytes);
    } else {
        char* name = text + code.size();
        for (const QChar c : goods.name)
            *name++ = char(c.unicode());
    }

    if ((size_t(m_size) >> kChunkShift) >= m_chunks.size())
        m_chunks.push_back(std::make_unique<Row[]>(kChunkSize));
    Row& r = row(m_size);
    r = Row{block,
            offset,
            quint32(code.size()),
            quint32(goods.name.size()),
            newPrice,
            oldPrice,
            rowid && *rowid >= 0 && *rowid <= std::numeric_limits<qint32>::max() ? qint32(*rowid)
                                                                                 : -1,
            quint8((target ? kTarget : 0) | (raw ? kRawCode : 0) | (wide ? kWideName : 0) |
                   (goods.key.isBlob() ? kBlobCode : 0))};
    if (!m_storageOrder.empty())
        m_storageOrder.push_back(m_size);
    ++m_size;
    m_targets += target ? 1 : 0;
}

QByteArrayView SearchResults::codeBytes(int i) const
{
    const Row& r = row(i);
    return {textOf(r), qsizetype(r.codeLength)};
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
    const Row& r = row(i);
    const GoodsKey::Stored stored = (r.flags & kBlobCode)  ? GoodsKey::Stored::Blob
                                    : (r.flags & kRawCode) ? GoodsKey::Stored::RawText
                                                           : GoodsKey::Stored::Text;
    return GoodsKey(QByteArray::fromRawData(textOf(r), qsizetype(r.codeLength)), stored,
                    r.rowid >= 0 ? std::optional<qint64>(r.rowid) : std::nullopt);
}

QString SearchResults::name(int i) const
{
    const Row& r = row(i);
    const char* name = textOf(r) + r.codeLength;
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

namespace {

// Turns a permutation into its inverse in place (each cycle followed once, the rows done marked
// by their complement): a million rows need no second array.
void invert(std::vector<int>& permutation)
{
    for (size_t start = 0; start < permutation.size(); ++start) {
        if (permutation[start] < 0)
            continue;
        int previous = int(start);
        int at = permutation[start];
        while (size_t(at) != start) {
            const int next = permutation[size_t(at)];
            permutation[size_t(at)] = ~previous;
            previous = at;
            at = next;
        }
        permutation[start] = ~previous;
    }
    for (int& entry : permutation)
        entry = ~entry;
}

} // namespace

void SearchResults::reorder(std::vector<int> order)
{
    std::vector<std::unique_ptr<Row[]>> chunks;
    chunks.reserve(m_chunks.size());
    for (size_t i = 0; i < order.size(); ++i) {
        if ((i >> kChunkShift) >= chunks.size())
            chunks.push_back(std::make_unique<Row[]>(kChunkSize));
        chunks[i >> kChunkShift][i & (kChunkSize - 1)] = row(order[i]);
    }
    m_chunks = std::move(chunks);
    // The goods read k-th was in row m_storageOrder[k] (or k), which is now row inverse[that].
    invert(order);
    if (m_storageOrder.empty()) {
        m_storageOrder = std::move(order);
    } else {
        for (int& row : m_storageOrder)
            row = order[size_t(row)];
    }
}

void SearchResults::truncate(int rows)
{
    if (rows >= m_size)
        return;
    for (int i = rows; i < m_size; ++i)
        m_targets -= isTarget(i) ? 1 : 0;
    m_size = rows;
    std::erase_if(m_storageOrder, [rows](int row) { return row >= rows; });
    m_chunks.resize((size_t(rows) + kChunkSize - 1) >> kChunkShift);
}

void SearchResults::clear()
{
    *this = SearchResults();
}
