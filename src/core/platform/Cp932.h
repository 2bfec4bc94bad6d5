// CP932 (the Windows Japanese code page) text: the encoding of the log and of the POS's files.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace Cp932 {

// Characters CP932 cannot hold become "?".
QByteArray encode(const QString& text);
// The same appended to `to`, converted through buffers of fixed size: nothing allocated but
// what `to` grows by.
void append(QByteArray& to, QStringView text);
// `utf8` (bytes that are no valid UTF-8 as QString::fromUtf8 reads them) in CP932, appended to
// `to`. ASCII, as codes mostly are, is copied as it is.
void appendUtf8(QByteArray& to, QByteArrayView utf8);
// Bytes that are not CP932 become U+FFFD.
QString decode(const QByteArray& bytes);

// True when byte b starts a two-byte CP932 character.
inline bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// True when byte b can be the second byte of a two-byte CP932 character.
inline bool isTrailByte(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Bytes taken by the character at `pos`: 2 for a lead byte followed by a trail byte, else 1.
// A lead byte without a trail byte after it stands alone, so it never swallows a line end,
// a blank or "=".
inline qsizetype charWidth(const QByteArray& bytes, qsizetype pos)
{
    const bool paired = pos + 1 < bytes.size() &&
                        isLeadByte(static_cast<unsigned char>(bytes.at(pos))) &&
                        isTrailByte(static_cast<unsigned char>(bytes.at(pos + 1)));
    return paired ? 2 : 1;
}

} // namespace Cp932
