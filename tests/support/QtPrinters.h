// How gtest prints Qt values in a failed assertion: Japanese text as text, bytes as escaped
// bytes, a QVariant as its type and value. Every test translation unit gets this header first
// (the test support library force-includes it), so a mismatch never shows as byte pairs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    if (text.isNull()) {
        *out << "QString(null)";
        return;
    }
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    static const char kHex[] = "0123456789abcdef";
    *out << "b\"";
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\')
            *out << '\\' << c;
        else if (u >= 0x20 && u < 0x7f)
            *out << c;
        else
            *out << "\\x" << kHex[u >> 4] << kHex[u & 0xf];
    }
    *out << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i != 0)
            *out << ", ";
        PrintTo(list[i], out);
    }
    *out << '}';
}

inline void PrintTo(const QVariant& value, std::ostream* out)
{
    if (value.isNull()) {
        *out << "QVariant(" << (value.isValid() ? value.typeName() : "invalid") << ", null)";
        return;
    }
    *out << "QVariant(" << value.typeName() << ", ";
    if (value.typeId() == QMetaType::QByteArray)
        PrintTo(value.toByteArray(), out);
    else
        PrintTo(value.toString(), out);
    *out << ')';
}
