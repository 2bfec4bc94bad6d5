// The correction search's walk over the goods master.
#include "CorrectionSearch.h"

#include "goods/GoodsMaster.h"
#include "platform/AppError.h"

#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

QByteArray codeOrderKey(const GoodsRecord& goods)
{
    return goods.key.orderKey();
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

} // namespace

// Puts the goods in code order while they are read, on a thread of its own (the machine's
// second core, while the walk keeps the first): the keys of the text codes in runs of 65 536,
// each run sorted there as soon as it is full; the keys of blob codes (which come after every
// text, and are rare) kept aside. What is left after the walk is merging the sorted runs.
class CorrectionSearch::RunSorter
{
public:
    static constexpr size_t kRunKeys = size_t(1) << 16;

    struct Run
    {
        std::unique_ptr<CodeKey[]> keys;
        size_t size = 0;
    };

    RunSorter()
    {
        try {
            m_thread = std::thread([this] { sortRuns(); });
        } catch (const std::system_error&) {
            // No thread to be had: each run is sorted where it fills.
        }
    }
    ~RunSorter() { finish(); }
    RunSorter(const RunSorter&) = delete;
    RunSorter& operator=(const RunSorter&) = delete;

    void add(QByteArrayView code, bool isBlob, int row)
    {
        if (isBlob) {
            m_blobs.push_back(codeKey(code, row));
            return;
        }
        if (!m_run.keys) {
            m_run.keys = std::make_unique_for_overwrite<CodeKey[]>(kRunKeys);
            m_run.size = 0;
        }
        m_run.keys[m_run.size++] = codeKey(code, row);
        if (m_run.size == kRunKeys)
            handOver();
    }

    // Waits until every run is sorted; then sortedRuns() and blobs() hold every key added.
    void finish()
    {
        if (m_run.keys)
            handOver();
        {
            const std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<Run>& sortedRuns() { return m_sorted; }
    std::vector<CodeKey>& blobs() { return m_blobs; }

private:
    void handOver()
    {
        if (!m_thread.joinable()) {
            std::sort(m_run.keys.get(), m_run.keys.get() + m_run.size);
            m_sorted.push_back(std::move(m_run));
            m_run = Run();
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(m_run));
        }
        m_run = Run();
        m_wake.notify_one();
    }

    void sortRuns()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_finishing || !m_pending.empty(); });
            if (m_pending.empty())
                return; // finishing, and nothing left
            Run run = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            lock.unlock();
            std::sort(run.keys.get(), run.keys.get() + run.size);
            lock.lock();
            m_sorted.push_back(std::move(run));
        }
    }

    Run m_run; // being filled
    std::vector<CodeKey> m_blobs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Run> m_pending; // full, not yet sorted
    std::vector<Run> m_sorted;
    bool m_finishing = false;
    std::thread m_thread; // started once the members it uses are made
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
    m_newIsPrice10 = roles.newPriceField == GoodsMaster::kPrice10Field;
    qint64 shownPercent = -1; // the label keeps its design caption until the first goods
    const auto updateProgress = [&](qint64 visited) {
        const qint64 percent = progressPercent(visited, counted);
        if (percent != shownPercent && showProgress) {
            showProgress(progressCaption(visited, counted));
            shownPercent = percent;
        }
    };

    // The goods are read in the order that is cheapest for the goods master and each gets the
    // next row; the rows are then put in code order. What is listed, marked, counted and shown
    // is what a walk in code order gives: the progress counts the goods read, and a goods that
    // cannot be read stops the search where the walk in code order would have reached it.
    QByteArray stopCode; // the first such goods in code order
    QString stopMessage;
    m_sorter = std::make_unique<RunSorter>();
    try {
        for (auto walk = m_goods.walkAnyOrderFrom(kFirstCode); !walk->atEnd(); walk->next()) {
            const GoodsRecord& goods = walk->current();
            if (!goods.unreadable.isEmpty()) {
                const QByteArray code = codeOrderKey(goods);
                if (stopMessage.isEmpty() || code < stopCode) {
                    stopCode = code;
                    stopMessage = goods.unreadable;
                }
                continue;
            }
            visit(goods, roles);
            updateProgress(m_state.searchRow);
            ++m_state.searchRow;
        }
    } catch (...) {
        // The engine failed part-way: the goods read so far stay listed, in code order.
        putInCodeOrder();
        keepFirstRows(m_state.results.size());
        throw;
    }
    putInCodeOrder();
    if (!stopMessage.isEmpty()) {
        const int kept = countBefore(stopCode);
        keepFirstRows(kept);
        updateProgress(kept); // the goods before it were read in full
        throw AppError(stopMessage);
    }
    m_goods.close();
}

void CorrectionSearch::visit(const GoodsRecord& goods, const PriceRoles& roles)
{
    if (m_state.newPriceField.isEmpty()) {
        m_state.newPriceField = roles.newPriceField;
        m_state.oldPriceField = roles.oldPriceField;
    }
    // The roles' fields settled once, not compared as names for every goods.
    const qint32 newPrice = m_newIsPrice10 ? goods.price10 : goods.price9;
    const qint32 oldPrice = m_newIsPrice10 ? goods.price9 : goods.price10;
    const bool target = newPrice < oldPrice; // PriceRoles::isTarget
    if (target)
        ++m_state.targetCount;
    m_state.results.append(goods, newPrice, oldPrice, target);
    m_sorter->add(goods.key.bytes(), goods.key.isBlob(), m_state.results.size() - 1);
}

void CorrectionSearch::putInCodeOrder()
{
    std::unique_ptr<RunSorter> sorter = std::move(m_sorter);
    sorter->finish();
    SearchResults& results = m_state.results;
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

    // The sorted runs merged (a heap of the runs' heads), blobs after them: the rows' order.
    std::vector<RunSorter::Run>& runs = sorter->sortedRuns();
    std::vector<CodeKey>& blobs = sorter->blobs();
    std::sort(blobs.begin(), blobs.end());
    std::vector<int> order;
    order.reserve(size_t(results.size()));
    // Rows whose codes share the first 12 bytes lie together, by their rows; their codes are
    // then compared in full (codes of 12 bytes or less with equal prefixes are equal up to
    // trailing NULs, which the full comparison orders too).
    std::vector<std::pair<size_t, size_t>> samePrefix;
    CodeKey previous{};
    size_t groupStart = 0;
    const auto emit = [&](const CodeKey& key) {
        if (order.empty() || !key.samePrefix(previous)) {
            if (order.size() - groupStart > 1)
                samePrefix.emplace_back(groupStart, order.size());
            groupStart = order.size();
        }
        previous = key;
        order.push_back(int(key.row));
    };
    using Head = std::pair<CodeKey, size_t>; // a run's next key and the run
    const auto later = [](const Head& a, const Head& b) { return b.first < a.first; };
    std::vector<Head> heads;
    std::vector<size_t> next(runs.size(), 1);
    for (size_t r = 0; r < runs.size(); ++r)
        heads.emplace_back(runs[r].keys[0], r);
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const size_t r = heads.back().second;
        emit(heads.back().first);
        if (next[r] < runs[r].size) {
            heads.back().first = runs[r].keys[next[r]++];
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
            runs[r].keys.reset();
        }
    }
    // Blobs start a group of their own.
    if (order.size() - groupStart > 1)
        samePrefix.emplace_back(groupStart, order.size());
    groupStart = order.size();
    for (const CodeKey& key : blobs)
        emit(key);
    if (order.size() - groupStart > 1)
        samePrefix.emplace_back(groupStart, order.size());
    sorter.reset();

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
