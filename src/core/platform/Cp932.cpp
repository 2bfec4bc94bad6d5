// CP932 (the Windows Japanese code page) text: conversion to and from Unicode through iconv.
#include "Cp932.h"

#include <iterator>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

// One converter per direction and thread, opened on first use: opening one costs far more
// than a short conversion, and readers decode many short names.
class Converter
{
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (isOpen())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // On an unconvertible or invalid sequence, emits `replacement` and skips `skip` input
    // bytes. Appends to `out` through a buffer of fixed size.
    void convert(const char* input, size_t size, QByteArrayView replacement, size_t skip,
                 QByteArray& out)
    {
        if (!isOpen())
            return;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        char* in = const_cast<char*>(input);
        size_t inLeft = size;
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
                out.append(replacement);
                const size_t step = std::min(skip, inLeft);
                in += step;
                inLeft -= step;
            }
        }
    }

private:
    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    iconv_t m_cd;
};

} // namespace

namespace Cp932 {

void append(QByteArray& to, QStringView text)
{
    if (text.isEmpty())
        return;
    // ASCII is the same bytes in CP932: codes, prices and dates need no converter.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        const qsizetype at = to.size();
        to.resize(at + text.size());
        char* out = to.data() + at;
        for (const QChar c : text)
            *out++ = char(c.unicode());
        return;
    }
    thread_local Converter toCp932("CP932", "UTF-32LE");
    // The text as UTF-32 a stretch at a time, as QString::toUcs4() gives it (a lone surrogate
    // as U+FFFD); each stretch converted on its own, the converter holding no state between.
    char32_t stretch[256];
    size_t used = 0;
    const auto flush = [&] {
        toCp932.convert(reinterpret_cast<const char*>(stretch), used * 4, "?", 4, to);
        used = 0;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        char32_t point = c;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            point = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            point = QChar::ReplacementCharacter;
        }
        stretch[used++] = point;
        if (used == std::size(stretch))
            flush();
    }
    if (used > 0)
        flush();
}

void appendUtf8(QByteArray& to, QByteArrayView utf8)
{
    if (std::all_of(utf8.cbegin(), utf8.cend(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        to.append(utf8);
        return;
    }
    append(to, QString::fromUtf8(utf8));
}

QByteArray encode(const QString& text)
{
    QByteArray bytes;
    append(bytes, text);
    return bytes;
}

QString decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    thread_local Converter fromCp932("UTF-8", "CP932");
    QByteArray utf8;
    utf8.reserve(bytes.size() * 2 + 4);
    fromCp932.convert(bytes.constData(), size_t(bytes.size()), "\xEF\xBF\xBD", 1, utf8);
    return QString::fromUtf8(utf8);
}

} // namespace Cp932
