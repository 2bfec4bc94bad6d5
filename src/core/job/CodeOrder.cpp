// The goods codes of a walk in storage order and the sort that puts them in code order.
#include "CodeOrder.h"

#include "goods/GoodsMaster.h"

#include <algorithm>
#include <cstring>

namespace {

// Packs goods codes end to end in one byte buffer with a start offset per code, then compares them
// as unsigned bytes to find their code order. Appending fills the buffer; sorting and counting
// only read it through views and leave the codes where they are, so a position keeps meaning the
// order of appending. When one code is a prefix of the other, the shorter sorts first: "12" comes
// before "123".
int compareBytes(const char* a, size_t aSize, const char* b, size_t bSize)
{
    const int common = std::memcmp(a, b, std::min(aSize, bSize));
    if (common != 0)
        return common;
    return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

} // namespace

QByteArray CodeOrder::storedBytes(const GoodsRecord& goods)
{
    return goods.codeBytes.isEmpty() ? goods.code.toUtf8() : goods.codeBytes;
}

void CodeOrder::append(const GoodsRecord& goods)
{
    // Taken before the bytes go in, so it marks this code's start and thereby the previous code's
    // end. An empty code still gets its entry, with length zero.
    m_offsets.push_back(quint32(m_bytes.size()));
    if (!goods.codeBytes.isEmpty()) {
        m_bytes.insert(m_bytes.end(), goods.codeBytes.cbegin(), goods.codeBytes.cend());
        return;
    }
    // Codes are digits as a rule: copied as they are, without a UTF-8 conversion each.
    const QString& code = goods.code;
    // Below 0x80 a character's UTF-8 form is that one byte, so this path stores the same bytes as
    // storedBytes().
    if (std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        for (const QChar c : code)
            m_bytes.push_back(char(c.unicode()));
        return;
    }
    const QByteArray utf8 = code.toUtf8();
    m_bytes.insert(m_bytes.end(), utf8.cbegin(), utf8.cend());
}

// The view points into m_bytes, so a later append() may invalidate it. After "12" and "345" the
// offsets are 0 and 2, and code 1 spans bytes 2 to 5.
QByteArrayView CodeOrder::codeAt(int position) const
{
    const size_t begin = m_offsets[size_t(position)];
    const size_t end =
        size_t(position) + 1 < m_offsets.size() ? m_offsets[size_t(position) + 1] : m_bytes.size();
    return QByteArrayView(m_bytes.data() + begin, qsizetype(end - begin));
}

bool CodeOrder::less(int a, int b) const
{
    const QByteArrayView codeA = codeAt(a);
    const QByteArrayView codeB = codeAt(b);
    return compareBytes(codeA.data(), size_t(codeA.size()), codeB.data(), size_t(codeB.size())) < 0;
}

int CodeOrder::compareWith(int position, const QByteArray& code) const
{
    const QByteArrayView stored = codeAt(position);
    return compareBytes(stored.data(), size_t(stored.size()), code.constData(),
                        size_t(code.size()));
}

std::vector<int> CodeOrder::sortedPositions() const
{
    bool inOrder = true;
    // Equal neighbours count as out of order, so duplicates lead to the full sort, which leaves
    // their relative order open.
    for (int i = 1; inOrder && i < size(); ++i)
        inOrder = less(i - 1, i);
    if (inOrder)
        return {};
    // Codes are short: their first 16 bytes, big-endian in two integers, decide nearly every
    // comparison without a look into the byte store.
    struct Key
    {
        quint64 high;
        quint64 low;
        quint32 length;
        int position;
    };
    std::vector<Key> keys(m_offsets.size());
    for (int i = 0; i < size(); ++i) {
        const QByteArrayView code = codeAt(i);
        unsigned char head[16] = {};
        std::memcpy(head, code.data(), std::min<size_t>(16, size_t(code.size())));
        Key& key = keys[size_t(i)];
        key.high = key.low = 0;
        for (int b = 0; b < 8; ++b) {
            // First byte highest, so comparing the integers agrees with comparing bytes: "12"
            // gives high 0x3132000000000000 and low 0.
            key.high = (key.high << 8) | head[b];
            key.low = (key.low << 8) | head[8 + b];
        }
        key.length = quint32(code.size());
        key.position = i;
    }
    std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        if (a.length <= 16 && b.length <= 16)
            return a.length < b.length; // one is the other with zero bytes added
        // The heads are equal and at least one code runs past 16 bytes, so only the full bytes can
        // decide.
        return less(a.position, b.position);
    });
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].position;
    return order;
}

int CodeOrder::countBefore(const QByteArray& code) const
{
    int count = 0;
    // Needs no sorted order; codes equal to `code` are not counted.
    for (int i = 0; i < size(); ++i)
        count += compareWith(i, code) < 0 ? 1 : 0;
    return count;
}
