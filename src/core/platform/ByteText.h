// Numbers and hexadecimal text appended to a byte buffer in place, without a temporary array
// for each: an exchange writes several for each of up to a million goods.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <charconv>

namespace ByteText {

// The decimal digits of `value`, a minus sign first when it is negative.
inline void appendNumber(QByteArray& to, qint64 value)
{
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    to.append(digits, qsizetype(end - digits));
}

// Two lowercase hexadecimal digits for each byte, as QByteArray::toHex() writes them.
inline void appendHex(QByteArray& to, QByteArrayView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const qsizetype at = to.size();
    to.resize(at + 2 * bytes.size());
    char* const out = to.data() + at;
    const char* const in = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0f];
    }
}

} // namespace ByteText
