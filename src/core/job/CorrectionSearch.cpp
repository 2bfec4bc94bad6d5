// The correction search's walk over the goods master.
#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A goods code in the goods master's primary-index order: every text (byte by byte) before
// every blob (byte by byte); the stored bytes behind one byte for the storage class.
QByteArray codeOrderKey(bool isBlob, QByteArrayView bytes)
{
    return QByteArray(1, isBlob ? '\1' : '\0').append(bytes);
}

// A code in a compact array: its first 12 bytes as two integers, zero-filled, whose order is the
// codes' own (codes of 12 bytes or less are ordered by them alone), and its row. 16 bytes.
struct CodeKey
{
    quint64 high;
    quint32 low;
    quint32 row;

    bool samePrefix(const CodeKey& other) const { return high == other.high && low == other.low; }
    // By the prefix, then by the row: the order the goods were read in.
    bool operator<(const CodeKey& other) const
    {
        if (high != other.high)
            return high < other.high;
        if (low != other.low)
            return low < other.low;
        return row < other.row;
    }
};
static_assert(sizeof(CodeKey) == 16);

CodeKey codeKey(QByteArrayView bytes, int row)
{
    uchar prefix[12] = {};
    if (!bytes.isEmpty()) // an empty code's view may have no data at all
        std::memcpy(prefix, bytes.data(), size_t(std::min<qsizetype>(bytes.size(), 12)));
    return {qFromBigEndian<quint64>(prefix), qFromBigEndian<quint32>(prefix + 8), quint32(row)};
}

// Byte `depth` (0 to 11) of a key's prefix.
uchar prefixByte(const CodeKey& key, int depth)
{
    return depth < 8 ? uchar(key.high >> (56 - 8 * depth)) : uchar(key.low >> (88 - 8 * depth));
}

// Puts keys in their order (CodeKey::operator<) in place: a radix sort on the prefix's bytes,
// the most significant first, each key moved straight into its byte's bucket (no second array:
// the search's peak memory), a byte all keys share skipped; a few keys, or keys of one prefix,
// by comparison. Codes of digits split ten ways a byte, so a million keys take five or six
// passes, each reading them in a row.
void sortKeys(CodeKey* first, CodeKey* last, int depth)
{
    constexpr ptrdiff_t kByComparison = 48;
    for (;;) {
        const ptrdiff_t count = last - first;
        if (count <= kByComparison || depth == 12) {
            std::sort(first, last);
            return;
        }
        size_t sizes[256] = {};
        for (const CodeKey* key = first; key != last; ++key)
            ++sizes[prefixByte(*key, depth)];
        if (sizes[prefixByte(*first, depth)] == size_t(count)) {
            ++depth; // every key has this byte
            continue;
        }
        size_t next[256];
        size_t end[256];
        size_t at = 0;
        for (int b = 0; b < 256; ++b) {
            next[b] = at;
            at += sizes[b];
            end[b] = at;
        }
        for (int b = 0; b < 256; ++b) {
            while (next[b] < end[b]) {
                // Carries the key found here to its bucket, and the key found there on, until
                // one belongs here.
                CodeKey carried = first[next[b]];
                for (uchar to = prefixByte(carried, depth); to != b;
                     to = prefixByte(carried, depth))
                    std::swap(carried, first[next[to]++]);
                first[next[b]++] = carried;
            }
        }
        size_t start = 0;
        for (int b = 0; b < 256; ++b) {
            if (sizes[b] > 1)
                sortKeys(first + start, first + start + sizes[b], depth + 1);
            start += sizes[b];
        }
        return;
    }
}

} // namespace

// One reader's share of the search, filled on that reader's thread: its rows in the order read,
// the keys of their codes (the rows counted within the share), and the first goods, by code,
// whose prices could not be read.
class CorrectionSearch::Part : public GoodsSink
{
public:
    Part(bool newIsPrice10, size_t expected) : m_newIsPrice10(newIsPrice10)
    {
        // Made here, on the search's thread, though another reader's thread may fill them:
        // address space only, until written.
        results.reserve(int(expected));
        keys.reserve(expected);
    }

    void add(const GoodsRow& goods) override
    {
        // The roles' fields settled once, not compared as names for every goods.
        const qint32 newPrice = m_newIsPrice10 ? goods.price10 : goods.price9;
        const qint32 oldPrice = m_newIsPrice10 ? goods.price9 : goods.price10;
        const bool target = newPrice < oldPrice; // PriceRoles::isTarget
        if (goods.nameText) {
            results.append(goods, *goods.nameText, newPrice, oldPrice, target);
        } else if (isAscii(goods.name)) {
            results.appendLatin1(goods, goods.name, newPrice, oldPrice, target);
        } else {
            // As QString::fromUtf8 decodes it, into a buffer kept from goods to goods; UTF-16
            // never needs more units than UTF-8 has bytes.
            if (m_name.size() < goods.name.size())
                m_name.resize(goods.name.size());
            QChar* const begin = m_name.data();
            const QChar* const end = m_utf8.appendToBuffer(begin, goods.name);
            results.append(goods, QStringView(begin, end - begin), newPrice, oldPrice, target);
        }
        const int row = results.size() - 1;
        if (goods.stored == GoodsKey::Stored::Blob)
            blobs.push_back(codeKey(goods.code, row));
        else
            keys.push_back(codeKey(goods.code, row));
    }

    void addUnreadable(const GoodsRow& goods, const QString& message) override
    {
        const QByteArray code = codeOrderKey(goods.stored == GoodsKey::Stored::Blob, goods.code);
        if (stopMessage.isEmpty() || code < stopCode) {
            stopCode = code;
            stopMessage = message;
        }
    }

    SearchResults results;
    std::vector<CodeKey> keys;  // of text codes
    std::vector<CodeKey> blobs; // of blob codes, which come after every text, and are rare
    QByteArray stopCode;
    QString stopMessage;

private:
    static bool isAscii(QByteArrayView bytes)
    {
        uchar any = 0;
        for (const char c : bytes)
            any |= uchar(c);
        return any < 0x80;
    }

    bool m_newIsPrice10;
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QString m_name;
};

PriceRoles PriceRoles::forUseUnitPrice(qint32 useUnitPrice)
{
    if (useUnitPrice == 0)
        return {GoodsMaster::kPrice10Field, GoodsMaster::kPrice9Field};
    return {GoodsMaster::kPrice9Field, GoodsMaster::kPrice10Field};
}

qint32 PriceRoles::newPrice(const GoodsRecord& goods) const
{
    return newPriceField == GoodsMaster::kPrice10Field ? goods.price10 : goods.price9;
}

qint32 PriceRoles::oldPrice(const GoodsRecord& goods) const
{
    return oldPriceField == GoodsMaster::kPrice10Field ? goods.price10 : goods.price9;
}

CorrectionSearch::CorrectionSearch(GoodsMaster& goods, qint32 useUnitPrice, SearchState& state)
    : m_goods(goods), m_useUnitPrice(useUnitPrice), m_state(state)
{
}

CorrectionSearch::~CorrectionSearch() = default;

qint64 CorrectionSearch::progressPercent(qint64 visited, qint64 counted)
{
    return counted == 0 ? 100 : visited * 100 / counted;
}

QString CorrectionSearch::progressCaption(qint64 visited, qint64 counted)
{
    return QStringLiteral("進捗状況 %1 %").arg(progressPercent(visited, counted));
}

void CorrectionSearch::run()
{
    m_goods.open();
    const qint32 counted = m_goods.countCodes(kFirstCode, kLastCountedCode);
    m_state.searchRow = 1;
    m_state.targetCount = 0;
    m_state.results.clear();
    if (beforeWalk)
        beforeWalk();

    const PriceRoles roles = PriceRoles::forUseUnitPrice(m_useUnitPrice);
    qint64 shownPercent = -1; // the label keeps its design caption until the first goods
    const auto updateProgress = [&](qint64 visited) {
        const qint64 percent = progressPercent(visited, counted);
        if (percent != shownPercent && showProgress) {
            showProgress(progressCaption(visited, counted));
            shownPercent = percent;
        }
    };

    // The goods are read in the order that is cheapest for the goods master, in batches, each
    // reader's into a part of its own; the parts' rows are then put in code order. What is
    // listed, marked, counted and shown is what a walk in code order gives: the progress counts
    // the goods read (after each batch, every percent passed, as goods by goods), and a goods
    // that cannot be read stops the search where the walk in code order would have reached it.
    std::vector<std::unique_ptr<Part>> parts;
    std::unique_ptr<GoodsBatchWalk> walk;
    QByteArray stopCode; // the first such goods in code order
    QString stopMessage;
    try {
        walk = m_goods.batchWalkAnyOrderFrom(kFirstCode);
        const int readers = std::max(walk->readers(), 1);
        std::vector<GoodsSink*> sinks;
        for (int i = 0; i < readers; ++i) {
            parts.push_back(
                std::make_unique<Part>(roles.newPriceField == GoodsMaster::kPrice10Field,
                                       size_t(counted) / size_t(readers) + 1));
            sinks.push_back(parts.back().get());
        }
        qint64 visited = 0;
        for (bool more = true; more;) {
            more = walk->next(sinks);
            qint64 now = 0;
            for (const std::unique_ptr<Part>& part : parts)
                now += part->results.size();
            while (visited < now)
                updateProgress(++visited);
        }
    } catch (...) {
        // The engine failed part-way: the goods read so far in storage order stay listed, in
        // code order.
        const size_t kept = walk ? std::min(size_t(walk->failedReader()) + 1, parts.size()) : 0;
        walk.reset();
        QByteArray ignoredCode;
        QString ignoredMessage;
        gather(parts, kept, ignoredCode, ignoredMessage);
        keepFirstRows(m_state.results.size());
        throw;
    }
    walk.reset();
    gather(parts, parts.size(), stopCode, stopMessage);
    m_state.searchRow = m_state.results.size() + 1;
    m_state.targetCount = m_state.results.targetCount();
    if (!stopMessage.isEmpty()) {
        const int kept = countBefore(stopCode);
        keepFirstRows(kept);
        updateProgress(kept); // the goods before it were read in full
        throw AppError(stopMessage);
    }
    m_goods.close();
}

void CorrectionSearch::gather(std::vector<std::unique_ptr<Part>>& parts, size_t kept,
                              QByteArray& stopCode, QString& stopMessage)
{
    SearchResults& results = m_state.results;
    parts.resize(std::min(kept, parts.size())); // the others' goods lie after a failure
    // The parts' rows one after the other; each part's keys count its rows from `bases`.
    std::vector<quint32> bases;
    std::vector<CodeKey> blobs;
    for (std::unique_ptr<Part>& part : parts) {
        bases.push_back(quint32(results.size()));
        results.take(std::move(part->results));
        for (CodeKey key : part->blobs) {
            key.row += bases.back();
            blobs.push_back(key);
        }
        std::vector<CodeKey>().swap(part->blobs);
        if (!part->stopMessage.isEmpty() && (stopMessage.isEmpty() || part->stopCode < stopCode)) {
            stopCode = part->stopCode;
            stopMessage = part->stopMessage;
        }
    }
    if (!results.isEmpty() && m_state.newPriceField.isEmpty()) {
        const PriceRoles roles = PriceRoles::forUseUnitPrice(m_useUnitPrice);
        m_state.newPriceField = roles.newPriceField;
        m_state.oldPriceField = roles.oldPriceField;
    }

    const auto less = [&results](int a, int b) {
        if (results.codeIsBlob(a) != results.codeIsBlob(b))
            return results.codeIsBlob(b);
        return results.codeBytes(a) < results.codeBytes(b);
    };
    bool sorted = true;
    for (int i = 1; i < results.size() && sorted; ++i)
        sorted = !less(i, i - 1);
    if (sorted)
        return; // one pass when the goods master stores its goods in code order

    // Each part's keys sorted, the parts at once on threads of their own (the second core).
    {
        std::vector<std::thread> sorting;
        for (size_t p = 1; p < parts.size(); ++p) {
            std::vector<CodeKey>& keys = parts[p]->keys;
            try {
                sorting.emplace_back(
                    [&keys] { sortKeys(keys.data(), keys.data() + keys.size(), 0); });
            } catch (const std::system_error&) {
                sortKeys(keys.data(), keys.data() + keys.size(), 0);
            }
        }
        if (!parts.empty())
            sortKeys(parts[0]->keys.data(), parts[0]->keys.data() + parts[0]->keys.size(), 0);
        for (std::thread& thread : sorting)
            thread.join();
    }
    std::sort(blobs.begin(), blobs.end());

    // The sorted parts merged, blobs after them: the rows' order. Rows whose codes share the
    // first 12 bytes lie together, by their rows; their codes are then compared in full (codes
    // of 12 bytes or less with equal prefixes are equal up to trailing NULs, which the full
    // comparison orders too).
    std::vector<int> order;
    order.reserve(size_t(results.size()));
    std::vector<std::pair<size_t, size_t>> samePrefix;
    CodeKey previous{};
    size_t groupStart = 0;
    const auto emit = [&](const CodeKey& key, quint32 row) {
        if (order.empty() || !key.samePrefix(previous)) {
            if (order.size() - groupStart > 1)
                samePrefix.emplace_back(groupStart, order.size());
            groupStart = order.size();
        }
        previous = key;
        order.push_back(int(row));
    };
    // The next key of each part; of equal prefixes the earlier part's first (its rows are read
    // first, and come first).
    std::vector<size_t> next(parts.size(), 0);
    for (;;) {
        size_t from = parts.size();
        for (size_t p = 0; p < parts.size(); ++p) {
            if (next[p] == parts[p]->keys.size())
                continue;
            const CodeKey& key = parts[p]->keys[next[p]];
            if (from == parts.size())
                from = p;
            else if (const CodeKey& best = parts[from]->keys[next[from]];
                     key.high < best.high || (key.high == best.high && key.low < best.low))
                from = p;
        }
        if (from == parts.size())
            break;
        const CodeKey& key = parts[from]->keys[next[from]++];
        emit(key, key.row + bases[from]);
    }
    for (std::unique_ptr<Part>& part : parts)
        std::vector<CodeKey>().swap(part->keys);
    // Blobs start a group of their own.
    if (order.size() - groupStart > 1)
        samePrefix.emplace_back(groupStart, order.size());
    groupStart = order.size();
    for (const CodeKey& key : blobs)
        emit(key, key.row);
    if (order.size() - groupStart > 1)
        samePrefix.emplace_back(groupStart, order.size());
    std::vector<CodeKey>().swap(blobs);

    const auto byCode = [&less](int a, int b) {
        if (less(a, b))
            return true;
        // Equal codes keep the order they were read in.
        return !less(b, a) && a < b;
    };
    if (order.size() != size_t(results.size())) {
        // A row without its key (memory ran out between the two): every row sorted here.
        order.resize(size_t(results.size()));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::sort(order.begin(), order.end(), byCode);
    } else {
        for (const auto& [first, last] : samePrefix)
            std::sort(order.begin() + qsizetype(first), order.begin() + qsizetype(last), byCode);
    }
    results.reorder(std::move(order));
}

int CorrectionSearch::countBefore(const QByteArray& code) const
{
    const SearchResults& results = m_state.results;
    int low = 0;
    int high = results.size();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (codeOrderKey(results.codeIsBlob(middle), results.codeBytes(middle)) < code)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void CorrectionSearch::keepFirstRows(int visited)
{
    // As a walk in code order leaves things when it stops after `visited` goods.
    m_state.results.truncate(visited);
    m_state.searchRow = std::max(visited, 1);
    m_state.targetCount = m_state.results.targetCount();
    if (visited == 0) {
        m_state.newPriceField.clear();
        m_state.oldPriceField.clear();
    }
}
