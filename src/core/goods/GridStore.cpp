// The result grids' cells, kept as compact rows: a code packed as digits, three prices as
// integers, the name in shared text blocks, and a hash for the rare cell that fits none.
#include "goods/GridStore.h"

#include <algorithm>
#include <cstring>
#include <limits>

// One data row in fixed-size form; the header row is kept apart in m_header. A row of zero bytes
// reads as all cells empty, which resizeRows relies on when it clears rows with memset. Text that
// the fields can't reproduce exactly goes to m_overrides, and kHasOverride tells cell() to look
// there first.
struct GridStore::Row
{
    quint32 codeLow;  // the code's digits as a number, low and high half: keeps the row
    quint32 codeHigh; // 4-byte aligned, so 28 bytes
    // The upper bits are the index of the text block, the lower kTextBlockShift bits the place
    // inside it, so moving a row never moves its name.
    quint32 nameOffset;
    // A slot counts only while its flag is set; that keeps a price of 0 apart from an empty cell.
    qint32 prices[3]; // columns 2, 3 and 5
    quint16 nameLength;
    // Keeps leading zeros, which the number alone would lose: "0012" is the value 12 with 4
    // digits.
    quint8 codeDigits; // 0: empty code
    quint8 flags;
};

namespace {

// A 20-digit code could exceed 18446744073709551615, the largest value of 64 bits.
constexpr int kMaxCodeDigits = 19; // 10^19 - 1 still fits 64 bits

enum RowFlag : quint8 {
    kHasNewPrice = 1,   // column 2
    kHasOldPrice = 2,   // column 3
    kHasSavedPrice = 4, // column 5
    kTargetFlag = 8,    // column 4 is "flg"
    kWideName = 16,     // name held as UTF-16, otherwise as Latin-1
    kHasOverride = 32,  // some cell of the row is in the override hash
};

// Maps a price column to its index in Row::prices, which also picks its flag bit; -1 stands for a
// column that holds no price.
int priceSlot(int column)
{
    switch (column) {
    case GridStore::kNewPriceColumn:
        return 0;
    case GridStore::kOldPriceColumn:
        return 1;
    case GridStore::kSavedPriceColumn:
        return 2;
    default:
        return -1;
    }
}

// Relies on the three price flags being consecutive bits in slot order: slot 2 gives 1 << 2 = 4,
// kHasSavedPrice. Reordering the enum or the slots would break this.
quint8 priceFlag(int slot)
{
    return quint8(kHasNewPrice << slot);
}

// The text a price cell holds: plain decimal, "-" only for a negative value.
std::optional<qint32> canonicalPrice(const QString& text)
{
    const qsizetype size = text.size();
    // The longest 32-bit value, "-2147483648", has 11 characters; the limit also keeps the sum
    // below far inside 64 bits.
    if (size == 0 || size > 11)
        return std::nullopt;
    qsizetype i = text[0] == QLatin1Char('-') ? 1 : 0;
    // Only text that QString::number gives back unchanged may become an integer. So "0" and "-5"
    // pass, while "007", "-0" and a lone "-" are refused and the caller keeps them as text.
    if (i == size || (text[i] == QLatin1Char('0') && (size - i > 1 || i == 1)))
        return std::nullopt; // no digits, a leading zero, or "-0"
    qint64 value = 0;
    for (; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (text[0] == QLatin1Char('-'))
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

// Gives the code's value when it consists of 1 to 19 ASCII digits. An empty code gives nullopt
// too, so storeCode has to tell empty from unpackable itself.
std::optional<quint64> packedDigits(const QString& code)
{
    if (code.isEmpty() || code.size() > kMaxCodeDigits)
        return std::nullopt;
    quint64 value = 0;
    for (const QChar ch : code) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool fitsLatin1(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

GridStore::GridStore(int columns) : m_columns(columns)
{
    // A 64-bit code field would raise the alignment to 8 and the row to 32 bytes, which is why the
    // code is split into halves.
    static_assert(sizeof(Row) == 28, "a row must stay compact");
    for (int c = 0; c < m_columns; ++c)
        m_header.append(QString());
    resizeRows(kDesignRowCount);
}

// These are defaulted here, where Row is complete: destroying the row chunks needs its full
// definition.
GridStore::~GridStore() = default;
GridStore::GridStore(GridStore&&) noexcept = default;
GridStore& GridStore::operator=(GridStore&&) noexcept = default;

// --- Storage ---

GridStore::Row& GridStore::row(int gridRow)
{
    // Grid row 1 is the first stored row. Nothing checks the range here, so callers must pass a
    // data row, 1 to m_gridRows - 1, never the header.
    const int index = gridRow - 1;
    return m_rowChunks[size_t(index >> kRowChunkShift)][index & (kRowChunkSize - 1)];
}

const GridStore::Row& GridStore::row(int gridRow) const
{
    const int index = gridRow - 1;
    return m_rowChunks[size_t(index >> kRowChunkShift)][index & (kRowChunkSize - 1)];
}

// Sets the number of grid rows, header included, keeping the rows that remain. `gridRows` must be
// at least 1, which setGridRowCount ensures.
void GridStore::resizeRows(int gridRows)
{
    const int oldRows = m_gridRows;
    // Rounds the data rows up to whole chunks; with only the header left this gives 0 and frees
    // them all.
    const size_t chunksNeeded = size_t((gridRows - 1 + kRowChunkSize - 1) >> kRowChunkShift);
    if (chunksNeeded < m_rowChunks.size())
        m_rowChunks.resize(chunksNeeded);
    while (m_rowChunks.size() < chunksNeeded)
        m_rowChunks.push_back(std::make_unique<Row[]>(kRowChunkSize));
    m_gridRows = gridRows;
    if (gridRows < oldRows) {
        // Without this, a row added later under the same number would leave the dropped row's
        // texts in the hash.
        dropOverridesFrom(gridRows);
        if (gridRows == 1) { // no row refers to any text any more
            m_textBlocks.clear();
            m_textUsed = 0;
        }
    } else {
        // Rows dropped earlier may have left data in a chunk that was kept.
        for (int r = std::max(oldRows, 1); r < gridRows; ++r)
            std::memset(static_cast<void*>(&row(r)), 0, sizeof(Row));
    }
}

// Removes the overrides of `gridRow` and all rows after it. The key holds the row above its lowest
// three bits, which are the column's.
void GridStore::dropOverridesFrom(int gridRow)
{
    if (m_overrides.isEmpty())
        return;
    for (auto it = m_overrides.begin(); it != m_overrides.end();) {
        if (int(it.key() >> 3) >= gridRow)
            it = m_overrides.erase(it);
        else
            ++it;
    }
}

// Copies a name to the end of the last text block and tells where it lies. Space is only ever
// appended: a replaced name's bytes stay unused until the grid shrinks to its header. nullopt
// means the name is too long for a 16-bit length or the offsets are used up; the caller then keeps
// it as an override.
std::optional<GridStore::TextRef> GridStore::appendText(const QString& text)
{
    if (text.size() > std::numeric_limits<quint16>::max())
        return std::nullopt;
    const bool wide = !fitsLatin1(text);
    const quint32 bytes = quint32(text.size()) * (wide ? 2 : 1);
    // UTF-16 text starts at an even offset.
    quint32 start = m_textUsed + ((wide && (m_textUsed & 1)) ? 1 : 0);
    // A text never spans two blocks, so that textAt can read it in one piece; the rest of the old
    // block stays unused.
    if (m_textBlocks.empty() || start + bytes > kTextBlockSize) {
        if (m_textBlocks.size() >= (size_t(1) << (32 - kTextBlockShift)))
            return std::nullopt; // offsets are 32-bit
        m_textBlocks.push_back(std::make_unique<char[]>(kTextBlockSize));
        start = 0;
    }
    char* target = m_textBlocks.back().get() + start;
    if (wide) {
        std::memcpy(target, text.utf16(), bytes);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i)
            target[i] = char(text[i].unicode());
    }
    m_textUsed = start + bytes;
    const quint32 offset = (quint32(m_textBlocks.size() - 1) << kTextBlockShift) | start;
    return TextRef{offset, quint16(text.size()), wide};
}

QString GridStore::textAt(quint32 offset, quint16 length, bool wide) const
{
    const char* source =
        m_textBlocks[offset >> kTextBlockShift].get() + (offset & (kTextBlockSize - 1));
    if (wide)
        return QString(reinterpret_cast<const QChar*>(source), length);
    return QString::fromLatin1(source, length);
}

// --- Cells ---

bool GridStore::inGrid(int column, int gridRow) const
{
    return column >= 0 && column < m_columns && gridRow >= 0 && gridRow < m_gridRows;
}

void GridStore::setGridRowCount(int rows)
{
    resizeRows(std::max(rows, 1));
}

QString GridStore::codeText(const Row& r) const
{
    if (r.codeDigits == 0)
        return QString();
    quint64 value = (quint64(r.codeHigh) << 32) | r.codeLow;
    QString text(r.codeDigits, QLatin1Char('0'));
    QChar* digits = text.data();
    // The text starts as all zeros and is filled from the right, so the loop may stop once the
    // value is used up: 12 with 4 digits gives "0012".
    for (int i = r.codeDigits - 1; i >= 0 && value != 0; --i, value /= 10)
        digits[i] = QLatin1Char(char('0' + value % 10));
    return text;
}

QString GridStore::nameText(const Row& r) const
{
    if (r.nameLength == 0)
        return QString();
    return textAt(r.nameOffset, r.nameLength, r.flags & kWideName);
}

QString GridStore::cell(int column, int gridRow) const
{
    if (!inGrid(column, gridRow))
        return QString();
    if (gridRow == 0)
        return m_header[column];
    const Row& r = row(gridRow);
    // An override wins over the row's fields; the flag spares most rows the hash look-up.
    if (r.flags & kHasOverride) {
        const auto it = m_overrides.constFind(overrideKey(column, gridRow));
        if (it != m_overrides.constEnd())
            return *it;
    }
    switch (column) {
    case kCodeColumn:
        return codeText(r);
    case kNameColumn:
        return nameText(r);
    case kMarkerColumn:
        return (r.flags & kTargetFlag) ? kTargetMarker : QString();
    default: {
        const int slot = priceSlot(column);
        return (r.flags & priceFlag(slot)) ? QString::number(r.prices[slot]) : QString();
    }
    }
}

void GridStore::setOverride(Row& r, int column, int gridRow, const QString& text)
{
    m_overrides.insert(overrideKey(column, gridRow), text);
    r.flags |= kHasOverride;
}

// Removes one cell's override. The flag serves the whole row, so it is cleared only when no other
// column still has an entry.
void GridStore::clearOverride(Row& r, int column, int gridRow)
{
    if (!(r.flags & kHasOverride))
        return;
    m_overrides.remove(overrideKey(column, gridRow));
    for (int c = 0; c < m_columns; ++c) {
        if (m_overrides.contains(overrideKey(c, gridRow)))
            return;
    }
    r.flags &= quint8(~kHasOverride);
}

void GridStore::storeCode(Row& r, int gridRow, const QString& code)
{
    const std::optional<quint64> digits = packedDigits(code);
    if (!code.isEmpty() && !digits) {
        // No digits makes the packed code read as empty, so the old number can't show again once
        // the override goes.
        r.codeDigits = 0;
        setOverride(r, kCodeColumn, gridRow, code);
        return;
    }
    clearOverride(r, kCodeColumn, gridRow);
    r.codeDigits = quint8(code.size());
    r.codeLow = quint32(digits.value_or(0));
    r.codeHigh = quint32(digits.value_or(0) >> 32);
}

void GridStore::storeName(Row& r, int gridRow, const QString& name)
{
    r.nameLength = 0;
    r.flags &= quint8(~kWideName);
    if (name.isEmpty()) {
        clearOverride(r, kNameColumn, gridRow);
        return;
    }
    const std::optional<TextRef> ref = appendText(name);
    if (!ref) {
        setOverride(r, kNameColumn, gridRow, name);
        return;
    }
    clearOverride(r, kNameColumn, gridRow);
    r.nameOffset = ref->offset;
    r.nameLength = ref->length;
    if (ref->wide)
        r.flags |= kWideName;
}

// Leaves overrides alone, so callers clear the cell's override first; otherwise cell() would go on
// showing the old text.
void GridStore::storePrice(Row& r, int column, qint32 value)
{
    const int slot = priceSlot(column);
    r.prices[slot] = value;
    r.flags |= priceFlag(slot);
}

void GridStore::storeCell(int column, int gridRow, const QString& text)
{
    Row& r = row(gridRow);
    switch (column) {
    case kCodeColumn:
        storeCode(r, gridRow, text);
        return;
    case kNameColumn:
        storeName(r, gridRow, text);
        return;
    case kMarkerColumn:
        r.flags &= quint8(~kTargetFlag);
        if (text == kTargetMarker)
            r.flags |= kTargetFlag;
        if (text.isEmpty() || text == kTargetMarker)
            clearOverride(r, column, gridRow);
        else
            setOverride(r, column, gridRow, text);
        return;
    default: {
        const int slot = priceSlot(column);
        // Cleared before the new text is judged, so that empty text and an override both leave no
        // integer behind: "1000" is packed, "1,000" goes to the hash.
        r.flags &= quint8(~priceFlag(slot));
        if (text.isEmpty()) {
            clearOverride(r, column, gridRow);
        } else if (const std::optional<qint32> value = canonicalPrice(text)) {
            clearOverride(r, column, gridRow);
            storePrice(r, column, *value);
        } else {
            setOverride(r, column, gridRow, text);
        }
    }
    }
}

void GridStore::setCell(int column, int gridRow, const QString& text)
{
    if (!inGrid(column, gridRow))
        return;
    if (gridRow == 0)
        m_header[column] = text;
    else
        storeCell(column, gridRow, text);
}

// Fills a goods' row without turning prices into text and back, and returns the last column
// written: 3 for a plain goods, 4 or 5 for a target depending on whether the grid has the saved
// price column, -1 when `gridRow` is the header or outside the grid. For a plain goods the marker
// and saved price cells keep what they held.
int GridStore::setGoodsRow(int gridRow, const QString& code, const QString& name, qint32 newPrice,
                           qint32 oldPrice, bool target)
{
    if (gridRow <= 0 || gridRow >= m_gridRows)
        return -1;
    Row& r = row(gridRow);
    storeCode(r, gridRow, code);
    storeName(r, gridRow, name);
    clearOverride(r, kNewPriceColumn, gridRow);
    storePrice(r, kNewPriceColumn, newPrice);
    clearOverride(r, kOldPriceColumn, gridRow);
    storePrice(r, kOldPriceColumn, oldPrice);
    int lastColumn = kOldPriceColumn;
    if (target) {
        clearOverride(r, kMarkerColumn, gridRow);
        r.flags |= kTargetFlag;
        lastColumn = kMarkerColumn;
        if (m_columns > kSavedPriceColumn) {
            clearOverride(r, kSavedPriceColumn, gridRow);
            storePrice(r, kSavedPriceColumn, oldPrice);
            lastColumn = kSavedPriceColumn;
        }
    }
    return lastColumn;
}

// Grid row `to` receives the former row order[to - 1]. `order` must hold each of 1 to dataRows
// exactly once, or a cycle would not close; a list of another length changes nothing.
void GridStore::reorderRows(const std::vector<int>& order)
{
    const int dataRows = m_gridRows - 1;
    if (int(order.size()) != dataRows)
        return;
    // Rows are moved whole and in place, cycle by cycle, so that a million rows need no second
    // copy; their names stay where they are in the text blocks.
    std::vector<bool> placed(size_t(dataRows) + 1);
    for (int start = 1; start <= dataRows; ++start) {
        if (placed[size_t(start)])
            continue;
        // The cycle's first row is overwritten at once, so its copy closes the cycle. With order
        // {3, 1, 2}, row 1 takes row 3, row 3 takes row 2, and row 2 takes the saved row 1.
        const Row first = row(start);
        int to = start;
        for (;;) {
            placed[size_t(to)] = true;
            const int from = order[size_t(to - 1)];
            if (from == start) {
                row(to) = first;
                break;
            }
            row(to) = row(from);
            to = from;
        }
    }
    // The kHasOverride flags moved with the rows, but the hash is keyed by row number. It is
    // rebuilt apart, since rekeying in place could overwrite entries not yet moved.
    if (!m_overrides.isEmpty()) {
        QHash<quint64, QString> overrides;
        for (int to = 1; to <= dataRows; ++to) {
            const int from = order[size_t(to - 1)];
            for (int c = 0; c < m_columns; ++c) {
                const auto it = m_overrides.constFind(overrideKey(c, from));
                if (it != m_overrides.cend())
                    overrides.insert(overrideKey(c, to), *it);
            }
        }
        m_overrides = std::move(overrides);
    }
}

bool GridStore::isTarget(int gridRow) const
{
    if (gridRow <= 0 || gridRow >= m_gridRows || m_columns <= kMarkerColumn)
        return false;
    // A marker other than "flg" lives in the override hash and leaves the flag clear.
    return row(gridRow).flags & kTargetFlag;
}

// Makes an independent grid of the target rows in their order, with the first `columns` headers.
// Saved prices are not carried over, so that column starts empty.
GridStore GridStore::targetsOf(const GridStore& full, int columns)
{
    GridStore snapshot(columns);
    for (int c = 0; c < columns; ++c)
        snapshot.m_header[c] = full.cell(c, 0);
    // Counted first, so that the snapshot gets its final size before `target` references into its
    // rows are taken.
    int targets = 0;
    for (int r = 1; r < full.m_gridRows; ++r)
        targets += full.isTarget(r) ? 1 : 0;
    snapshot.resizeRows(targets + 1);

    // Stops after the marker column, so a saved price kept as an override is left out like the
    // packed one.
    const int copiedColumns = std::min(columns, int(kMarkerColumn) + 1);
    int to = 1;
    for (int from = 1; from < full.m_gridRows; ++from) {
        if (!full.isTarget(from))
            continue;
        const Row& source = full.row(from);
        Row& target = snapshot.row(to);
        target = source;
        // The name's offset points into the other grid's text blocks, so name and wide flag are
        // reset and storeName appends the text to this grid's own. The override flag returns only
        // if setOverride below copies an entry.
        target.flags &= quint8(~(kHasSavedPrice | kHasOverride | kWideName));
        target.prices[2] = 0;
        target.nameLength = 0;
        if (source.nameLength != 0)
            snapshot.storeName(target, to, full.nameText(source));
        if (source.flags & kHasOverride) {
            for (int c = 0; c < copiedColumns; ++c) {
                const auto it = full.m_overrides.constFind(overrideKey(c, from));
                if (it != full.m_overrides.constEnd())
                    snapshot.setOverride(target, c, to, *it);
            }
        }
        ++to;
    }

    return snapshot;
}
