// Reads an ini file by the POS's profile-file rules; never writes one.
#include "IniFile.h"

#include "Cp932.h"

#include <QFile>

#include <limits>
#include <optional>

namespace {

// Longest value the POS's profile reading hands back (its buffer holds 2048 bytes with the NUL).
constexpr qsizetype kMaxValueBytes = 2047;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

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

char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares two CP932 names ignoring ASCII case. The second byte of a two-byte character
// can fall in 'a'..'z' (e.g. 0x83 0x61), so it is compared as it is, never folded.
bool equalsIgnoringAsciiCase(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char ca = a.at(i);
        if (Cp932::isLeadByte(static_cast<unsigned char>(ca)) && i + 1 < a.size()) {
            if (ca != b.at(i) || a.at(i + 1) != b.at(i + 1))
                return false;
            ++i;
            continue;
        }
        if (foldAscii(ca) != foldAscii(b.at(i)))
            return false;
    }
    return true;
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
        const bool lead = Cp932::isLeadByte(static_cast<unsigned char>(value.at(end)));
        const qsizetype width = lead ? 2 : 1;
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

QList<QByteArray> splitLines(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

} // namespace

IniFile::IniFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Pairs before the first section header belong to no section and cannot be asked for.
    Section* current = nullptr;
    for (const QByteArray& rawLine : splitLines(file.readAll())) {
        const QByteArray line = trimBlanks(rawLine);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            const qsizetype end = close < 0 ? line.size() : close;
            m_sections.append(Section{trimBlanks(line.mid(1, end - 1)), {}});
            current = &m_sections.last();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (current == nullptr || equals < 0)
            continue;
        current->entries.append(
            Entry{trimBlanks(line.left(equals)), trimBlanks(line.mid(equals + 1))});
    }
}

const QByteArray* IniFile::findValue(const QString& section, const QString& key) const
{
    const QByteArray sectionName = Cp932::encode(section);
    const QByteArray keyName = Cp932::encode(key);
    // Only the first section of a name counts, as with the POS's own reading.
    for (const Section& s : m_sections) {
        if (!equalsIgnoringAsciiCase(s.name, sectionName))
            continue;
        for (const Entry& e : s.entries) {
            if (equalsIgnoringAsciiCase(e.key, keyName))
                return &e.value;
        }
        return nullptr;
    }
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return Cp932::decode(cutToMaximum(stripQuotes(*value)));
}

qint32 IniFile::readInteger(const QString& section, const QString& key, qint32 defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return parseInteger(cutToMaximum(stripQuotes(*value))).value_or(defaultValue);
}

TDateTime IniFile::readDateTime(const QString& section, const QString& key,
                                TDateTime defaultValue) const
{
    const QByteArray* value = findValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return parseDateTime(cutToMaximum(stripQuotes(*value))).value_or(defaultValue);
}

QStringList IniFile::sectionNames() const
{
    // A name repeated further down reads as its first section, so it is listed once.
    QStringList names;
    QList<QByteArray> seen;
    for (const Section& s : m_sections) {
        bool repeated = false;
        for (const QByteArray& earlier : seen)
            repeated = repeated || equalsIgnoringAsciiCase(earlier, s.name);
        if (repeated)
            continue;
        seen.append(s.name);
        names.append(Cp932::decode(s.name));
    }
    return names;
}
