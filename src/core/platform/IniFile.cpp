// Reads an ini file by the POS's profile-file rules; never writes one.
#include "IniFile.h"

#include "Cp932.h"
#include "RegularFile.h"

#include <limits>
#include <optional>

namespace {

// Longest value the POS's profile reading hands back (its buffer holds 2048 bytes with the NUL).
constexpr qsizetype kMaxValueBytes = 2047;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Neither blank can be the second byte of a two-byte character, so trimming bytes is safe.
QByteArray trimBlanks(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Position of the first character `c` at or after `from`, stepping over two-byte characters
// whole so that a second byte is never taken for it; -1 when there is none.
qsizetype indexOfChar(const QByteArray& text, char c, qsizetype from)
{
    for (qsizetype pos = from; pos < text.size(); pos += Cp932::charWidth(text, pos)) {
        if (text.at(pos) == c)
            return pos;
    }
    return -1;
}

// The name in the form names are matched by: ASCII letters lower-cased, the bytes of two-byte
// characters as they are (a second byte can fall in 'A'..'Z', e.g. 0x83 0x41).
QByteArray foldName(const QByteArray& name)
{
    QByteArray folded = name;
    for (qsizetype pos = 0; pos < folded.size();) {
        const qsizetype width = Cp932::charWidth(folded, pos);
        const char c = folded.at(pos);
        if (width == 1 && c >= 'A' && c <= 'Z')
            folded[pos] = static_cast<char>(c - 'A' + 'a');
        pos += width;
    }
    return folded;
}

// Removes one pair of matching enclosing quotes, single or double.
QByteArray stripQuotes(const QByteArray& value)
{
    if (value.size() >= 2) {
        const char first = value.front();
        if ((first == '"' || first == '\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

// Cuts to the longest value handed back; a two-byte character that would be split by the cut
// is dropped whole rather than leaving half a character behind.
QByteArray cutToMaximum(const QByteArray& value)
{
    if (value.size() <= kMaxValueBytes)
        return value;
    qsizetype end = 0;
    while (end < kMaxValueBytes) {
        const qsizetype width = Cp932::charWidth(value, end);
        if (end + width > kMaxValueBytes)
            break;
        end += width;
    }
    return value.left(end);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigit(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digits of a number (decimal or hexadecimal) as a magnitude; nothing when a character
// is not a digit, when there are no digits, or when the magnitude exceeds `limit`.
std::optional<qint64> parseMagnitude(const QByteArray& digits, int base, qint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 magnitude = 0;
    for (const char c : digits) {
        const int digit = base == 16 ? hexDigit(c) : (isDigit(c) ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    return magnitude;
}

// Integer text: an optional sign, then decimal digits or a hexadecimal prefix ("0x", "0X",
// "$") and hexadecimal digits. The sign applies to hexadecimal as well ("-$10" is -16), and
// hexadecimal digits are a magnitude, not a bit pattern: "$FFFFFFFF" is 4294967295 and so
// outside the signed 32-bit range like any other number there.
std::optional<qint32> parseInteger(const QByteArray& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == '+' || text.at(pos) == '-')) {
        negative = text.at(pos) == '-';
        ++pos;
    }
    int base = 10;
    if (text.mid(pos, 2) == "0x" || text.mid(pos, 2) == "0X") {
        base = 16;
        pos += 2;
    } else if (pos < text.size() && text.at(pos) == '$') {
        base = 16;
        pos += 1;
    }
    const qint64 limit = negative ? -static_cast<qint64>(std::numeric_limits<qint32>::min())
                                  : std::numeric_limits<qint32>::max();
    const std::optional<qint64> magnitude = parseMagnitude(text.mid(pos), base, limit);
    if (!magnitude)
        return std::nullopt;
    return static_cast<qint32>(negative ? -*magnitude : *magnitude);
}

// Reads a run of digits of `minDigits`..`maxDigits` at `pos`, advancing it.
std::optional<int> readNumber(const QByteArray& text, qsizetype& pos, int minDigits, int maxDigits)
{
    int value = 0;
    int count = 0;
    while (pos < text.size() && isDigit(text.at(pos)) && count < maxDigits) {
        value = value * 10 + (text.at(pos) - '0');
        ++pos;
        ++count;
    }
    if (count < minDigits || (pos < text.size() && isDigit(text.at(pos))))
        return std::nullopt;
    return value;
}

bool expect(const QByteArray& text, qsizetype& pos, char c)
{
    if (pos >= text.size() || text.at(pos) != c)
        return false;
    ++pos;
    return true;
}

// "yyyy/m/d" with one- or two-digit month and day.
std::optional<QDate> parseDate(const QByteArray& text, qsizetype& pos)
{
    const std::optional<int> year = readNumber(text, pos, 4, 4);
    if (!year || !expect(text, pos, '/'))
        return std::nullopt;
    const std::optional<int> month = readNumber(text, pos, 1, 2);
    if (!month || !expect(text, pos, '/'))
        return std::nullopt;
    const std::optional<int> day = readNumber(text, pos, 1, 2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// "h:mm" or "h:mm:ss" with a one- or two-digit hour.
std::optional<QTime> parseTime(const QByteArray& text, qsizetype& pos)
{
    const std::optional<int> hour = readNumber(text, pos, 1, 2);
    if (!hour || !expect(text, pos, ':'))
        return std::nullopt;
    const std::optional<int> minute = readNumber(text, pos, 2, 2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    if (pos < text.size()) {
        if (!expect(text, pos, ':'))
            return std::nullopt;
        const std::optional<int> seconds = readNumber(text, pos, 2, 2);
        if (!seconds)
            return std::nullopt;
        second = *seconds;
    }
    const QTime time(*hour, *minute, second);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// A date, optionally followed by blanks and a time of day; nothing else may follow.
std::optional<TDateTime> parseDateTime(const QByteArray& text)
{
    qsizetype pos = 0;
    const std::optional<QDate> date = parseDate(text, pos);
    if (!date)
        return std::nullopt;
    if (pos == text.size())
        return DateTime::fromDateTime(*date);
    if (!isBlank(text.at(pos)))
        return std::nullopt;
    while (pos < text.size() && isBlank(text.at(pos)))
        ++pos;
    const std::optional<QTime> time = parseTime(text, pos);
    if (!time || pos != text.size())
        return std::nullopt;
    return DateTime::fromDateTime(*date, *time);
}

// Lines end at LF, at CR LF or at a CR on its own.
QList<QByteArray> splitLines(const QByteArray& content)
{
    QList<QByteArray> lines;
    qsizetype begin = 0;
    for (qsizetype pos = 0; pos < content.size(); ++pos) {
        const char c = content.at(pos);
        if (c != '\n' && c != '\r')
            continue;
        lines.append(content.mid(begin, pos - begin));
        if (c == '\r' && pos + 1 < content.size() && content.at(pos + 1) == '\n')
            ++pos;
        begin = pos + 1;
    }
    if (begin < content.size())
        lines.append(content.mid(begin));
    return lines;
}

// A value ends at a NUL byte, as the text handed back by the profile reading does.
QByteArray valueText(const QByteArray& afterEquals)
{
    const qsizetype nul = afterEquals.indexOf('\0');
    return trimBlanks(nul < 0 ? afterEquals : afterEquals.left(nul));
}

} // namespace

IniFile::IniFile(const QString& path)
{
    if (const std::optional<QByteArray> content = RegularFile::readAll(path))
        parse(*content);
}

IniFile IniFile::fromContent(const QByteArray& content)
{
    IniFile ini;
    ini.parse(content);
    return ini;
}

void IniFile::parse(const QByteArray& content)
{
    // Pairs before the first section header belong to no section and cannot be asked for.
    Section* current = nullptr;
    for (const QByteArray& rawLine : splitLines(content)) {
        const QByteArray line = trimBlanks(rawLine);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype close = indexOfChar(line, ']', 1);
            const qsizetype end = close < 0 ? line.size() : close;
            m_sections.append(Section{trimBlanks(line.mid(1, end - 1)), {}});
            current = &m_sections.last();
            // Only the first section of a name is ever read.
            const QByteArray folded = foldName(current->name);
            if (!m_firstSection.contains(folded))
                m_firstSection.insert(folded, m_sections.size() - 1);
            continue;
        }
        const qsizetype equals = indexOfChar(line, '=', 0);
        if (current == nullptr || equals < 0)
            continue;
        current->entries.append(
            Entry{foldName(trimBlanks(line.left(equals))), valueText(line.mid(equals + 1))});
    }
}

const QByteArray* IniFile::findValue(const QByteArray& section, const QByteArray& key) const
{
    const auto found = m_firstSection.constFind(foldName(section));
    if (found == m_firstSection.cend())
        return nullptr;
    const QByteArray foldedKey = foldName(key);
    for (const Entry& e : m_sections.at(found.value()).entries) {
        if (e.foldedKey == foldedKey)
            return &e.value;
    }
    return nullptr;
}

QByteArray IniFile::readString(const QByteArray& section, const QByteArray& key,
                               const QByteArray& defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return cutToMaximum(stripQuotes(*value));
}

qint32 IniFile::readInteger(const QByteArray& section, const QByteArray& key,
                            qint32 defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return parseInteger(cutToMaximum(stripQuotes(*value))).value_or(defaultValue);
}

TDateTime IniFile::readDateTime(const QByteArray& section, const QByteArray& key,
                                TDateTime defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return parseDateTime(cutToMaximum(stripQuotes(*value))).value_or(defaultValue);
}

QList<QByteArray> IniFile::sectionNames() const
{
    QList<QByteArray> names;
    names.reserve(m_sections.size());
    for (const Section& s : m_sections)
        names.append(s.name);
    return names;
}
