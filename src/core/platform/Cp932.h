// CP932 (the Windows Japanese code page) text: the encoding of the log and of the POS's files.
#pragma once

#include <QByteArray>
#include <QString>

namespace Cp932 {

// Characters CP932 cannot hold become "?".
QByteArray encode(const QString& text);
// Bytes that are not CP932 become U+FFFD.
QString decode(const QByteArray& bytes);

// True when byte b starts a two-byte CP932 character.
inline bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace Cp932
