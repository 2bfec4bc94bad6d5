// CP932 (the Windows Japanese code page) text: conversion to and from Unicode through iconv.
#include "Cp932.h"

#include <QList>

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
    // bytes.
    QByteArray convert(const QByteArray& input, const QByteArray& replacement, size_t skip)
    {
        if (!isOpen())
            return {};
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        QByteArray out;
        out.reserve(input.size() * 2 + 4);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = static_cast<size_t>(input.size());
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
        return out;
    }

private:
    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    iconv_t m_cd;
};

} // namespace

namespace Cp932 {

QByteArray encode(const QString& text)
{
    if (text.isEmpty())
        return {};
    // ASCII is the same bytes in CP932: codes, prices and dates need no converter.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLatin1();
    thread_local Converter toCp932("CP932", "UTF-32LE");
    const QList<uint> ucs4 = text.toUcs4();
    const QByteArray utf32(reinterpret_cast<const char*>(ucs4.constData()), ucs4.size() * 4);
    return toCp932.convert(utf32, "?", 4);
}

QString decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    thread_local Converter fromCp932("UTF-8", "CP932");
    return QString::fromUtf8(fromCp932.convert(bytes, "\xEF\xBF\xBD", 1));
}

} // namespace Cp932
