// Fuzzes CP932 text: decoding arbitrary bytes, encoding arbitrary text, and the character walk.
#include "FuzzFiles.h"
#include "platform/Cp932.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzFiles::bytesOf(data, size);

    const QString text = Cp932::decode(bytes);
    FuzzFiles::check(text.size() <= bytes.size(), "one character at most per byte");
    const QByteArray encoded = Cp932::encode(text);
    // What was decoded without a replacement character decodes again to the same text.
    if (!text.contains(QChar::ReplacementCharacter))
        FuzzFiles::check(Cp932::decode(encoded) == text, "decoded text survives encoding");

    // The same bytes taken as UTF-8 text: every character comes out as one or two bytes.
    const QString utf8 = QString::fromUtf8(bytes);
    const QByteArray fromUtf8 = Cp932::encode(utf8);
    FuzzFiles::check(fromUtf8.size() <= 2 * utf8.toUcs4().size(), "two bytes at most a character");

    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype width = Cp932::charWidth(bytes, pos);
        FuzzFiles::check(width == 1 || width == 2, "a character is one or two bytes");
        FuzzFiles::check(pos + width <= bytes.size(), "a character never runs past the end");
        pos += width;
    }
    return 0;
}
