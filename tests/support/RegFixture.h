// Writes registry files for tests, in the two formats the registry editor exports.
#pragma once

#include "TestFiles.h"
#include "platform/Cp932.h"

#include <QString>
#include <QStringList>

namespace RegFixture {

// UTF-16LE code units, no byte order mark: the registry editor's text and its hex string values.
inline QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// "Windows Registry Editor Version 5.00": UTF-16LE with a byte order mark and CRLF line ends.
inline void writeVersion5(const QString& path, const QStringList& lines)
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") +
                         lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    TestFiles::write(path, QByteArray("\xFF\xFE", 2) + utf16le(text));
}

// "REGEDIT4": CP932 bytes, CRLF line ends.
inline void writeVersion4(const QString& path, const QStringList& lines)
{
    const QString text = QStringLiteral("REGEDIT4\r\n\r\n") + lines.join(QStringLiteral("\r\n")) +
                         QStringLiteral("\r\n");
    TestFiles::write(path, Cp932::encode(text));
}

// A value line's quoted text, with backslashes and quotes escaped as the editor writes them.
inline QString quoted(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// An expandable-string value line as the editor writes it: "name"=hex(2):bytes, broken after
// every `perLine` bytes with a trailing "\\" and continued on an indented line.
inline QStringList expandableValue(const QString& name, const QByteArray& bytes, int perLine = 8)
{
    QStringList lines;
    QString current = quoted(name) + QStringLiteral("=hex(2):");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        current +=
            QStringLiteral("%1").arg(static_cast<uchar>(bytes.at(i)), 2, 16, QLatin1Char('0'));
        if (i + 1 == bytes.size())
            break;
        current += QLatin1Char(',');
        if ((i + 1) % perLine == 0) {
            lines.append(current + QLatin1Char('\\'));
            current = QStringLiteral("  ");
        }
    }
    lines.append(current);
    return lines;
}

// The POS's key holding INSTALLDIR = `installDir`, as a plain string value.
inline void writeInstallDir(const QString& path, const QString& installDir)
{
    writeVersion5(path, {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                         QStringLiteral("\"INSTALLDIR\"=") + quoted(installDir)});
}

} // namespace RegFixture
