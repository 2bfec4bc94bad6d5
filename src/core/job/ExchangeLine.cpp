// The log line of an exchanged goods.
#include "ExchangeLine.h"

#include "platform/ByteText.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Builds the log line from four fixed pieces, encoded to CP932 once in the constructor, with the
// code and the two prices set between them. Text codes get a new array, while stored bytes are
// appended to the caller's buffer, and both ways must give the same bytes.
const QString kGap = QStringLiteral("     "); // five blanks

} // namespace

ExchangeLine::ExchangeLine(const QString& newPriceField, const QString& oldPriceField)
    : m_codePrefix(Cp932::encode(QStringLiteral("商品コード："))),
      m_newFieldPart(Cp932::encode(kGap + newPriceField + QStringLiteral("："))),
      m_oldFieldPart(Cp932::encode(kGap + oldPriceField + QStringLiteral("："))),
      m_tail(Cp932::encode(kGap + QStringLiteral("入れ替え")))
{
}

QByteArray ExchangeLine::of(const QString& code, qint32 newValue, qint32 oldValue) const
{
    QByteArray line;
    // Two bytes per UTF-16 unit is the most CP932 needs, and 24 covers two numbers of up to 11
    // characters.
    line.reserve(m_codePrefix.size() + 2 * code.size() + m_newFieldPart.size() +
                 m_oldFieldPart.size() + m_tail.size() + 24);
    line.append(m_codePrefix);
    Cp932::append(line, code);
    appendPrices(line, newValue, oldValue);
    return line;
}

QByteArray ExchangeLine::codePart(const QString& code) const
{
    QByteArray part;
    part.reserve(m_codePrefix.size() + 2 * code.size());
    part.append(m_codePrefix);
    Cp932::append(part, code);
    return part;
}

void ExchangeLine::append(QByteArray& to, QByteArrayView code, qint32 newValue,
                          qint32 oldValue) const
{
    // One byte from 0x80 up sends the whole code through the converter; an empty code passes the
    // test and is written in place.
    if (!std::all_of(code.cbegin(), code.cend(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendCodePart(to, code);
        appendPrices(to, newValue, oldValue);
        return;
    }
    // A code in ASCII is its own CP932: the whole line written in place, the buffer grown once.
    const qsizetype start = to.size();
    // Room for the longest numbers, "-2147483648" being 11 characters. This may move the buffer,
    // so `begin` is taken afterwards and `code` must not point into `to`.
    to.resize(start + m_codePrefix.size() + code.size() + m_newFieldPart.size() +
              m_oldFieldPart.size() + m_tail.size() + 2 * 11);
    char* const begin = to.data() + start;
    char* out = begin;
    const auto put = [&out](QByteArrayView piece) {
        if (piece.isEmpty())
            return; // an empty view may have no data at all, which memcpy must not be given
        std::memcpy(out, piece.data(), size_t(piece.size()));
        out += piece.size();
    };
    put(m_codePrefix);
    put(code);
    put(m_newFieldPart);
    out = std::to_chars(out, out + 11, newValue).ptr;
    put(m_oldFieldPart);
    out = std::to_chars(out, out + 11, oldValue).ptr;
    put(m_tail);
    // Cuts the room the numbers left unused: 120 and 98 take 5 of the 22 bytes, so 17 go.
    to.truncate(start + (out - begin));
}

void ExchangeLine::appendCodePart(QByteArray& to, QByteArrayView code) const
{
    to.append(m_codePrefix);
    Cp932::appendUtf8(to, code);
}

void ExchangeLine::appendPrices(QByteArray& to, qint32 newValue, qint32 oldValue) const
{
    to.append(m_newFieldPart);
    ByteText::appendNumber(to, newValue);
    to.append(m_oldFieldPart);
    ByteText::appendNumber(to, oldValue);
    to.append(m_tail);
}
