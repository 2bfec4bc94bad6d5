// The machine's registry (HKEY_LOCAL_MACHINE, read only), kept in a .reg text file.
#include "RegistryFile.h"

#include "AppError.h"
#include "Cp932.h"
#include "RegularFile.h"

#include <QStringDecoder>
#include <QStringList>

#include <optional>

namespace {

const QString kVersion5Header = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kVersion4Header = QStringLiteral("REGEDIT4");

enum class Format { Version5, Version4 };

struct Document
{
    Format format = Format::Version5;
    QStringList lines; // logical lines: those ending in "\" joined with the next
};

// What one value line says about the value asked for.
struct ValueState
{
    enum Kind { Absent, Text, OtherType } kind = Absent;
    QString text;
};

QString decodeUtf16Le(const QByteArray& bytes)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf16LE);
    return decoder.decode(bytes);
}

// Version 5 files are UTF-16LE with a byte order mark, though files written by hand may be
// UTF-8 or plain bytes; REGEDIT4 files are in the ANSI code page.
QString decodeFile(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return decodeUtf16Le(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith(kVersion4Header.toLatin1()))
        return Cp932::decode(bytes);
    return QString::fromUtf8(bytes);
}

QStringList joinContinuedLines(const QStringList& physical)
{
    QStringList logical;
    QString pending;
    bool continuing = false;
    for (const QString& raw : physical) {
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = continuing ? pending + line.trimmed() : line.trimmed();
        continuing = line.endsWith(QLatin1Char('\\'));
        if (continuing) {
            line.chop(1);
            pending = line;
            continue;
        }
        logical.append(line);
    }
    if (continuing)
        logical.append(pending);
    return logical;
}

std::optional<Document> readDocument(const QString& path)
{
    const std::optional<QByteArray> content = RegularFile::readAll(path);
    if (!content)
        return std::nullopt;
    const QStringList physical = decodeFile(*content).split(QLatin1Char('\n'));
    const QString header = physical.isEmpty() ? QString() : physical.first().trimmed();
    Document doc;
    if (header == kVersion5Header)
        doc.format = Format::Version5;
    else if (header == kVersion4Header)
        doc.format = Format::Version4;
    else
        return std::nullopt; // not a registry file: it holds no keys
    doc.lines = joinContinuedLines(physical.mid(1));
    return doc;
}

// The key path of a "[...]" line below HKEY_LOCAL_MACHINE; nothing for other roots.
std::optional<QString> machineKeyPath(const QString& bracketed)
{
    for (const QString& root : {QStringLiteral("HKEY_LOCAL_MACHINE\\"), QStringLiteral("HKLM\\")}) {
        if (bracketed.startsWith(root, Qt::CaseInsensitive))
            return bracketed.mid(root.size());
    }
    return std::nullopt;
}

QString normalizedKeyPath(QString path)
{
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

// Reads a quoted text starting at `pos` (on the opening quote), undoing \\ and \" escapes;
// a backslash before any other character stays as written.
std::optional<QString> readQuoted(const QString& line, qsizetype& pos)
{
    if (pos >= line.size() || line.at(pos) != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c == QLatin1Char('"')) {
            ++pos;
            return text;
        }
        if (c == QLatin1Char('\\') && pos + 1 < line.size()) {
            const QChar next = line.at(pos + 1);
            if (next == QLatin1Char('\\') || next == QLatin1Char('"')) {
                text.append(next);
                ++pos;
                continue;
            }
        }
        text.append(c);
    }
    return std::nullopt;
}

// The bytes of a "hex(...):" list such as "43,00,3a,00"; nothing when malformed.
std::optional<QByteArray> parseHexBytes(const QString& list)
{
    QByteArray bytes;
    const QString compact = QString(list).remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (compact.isEmpty())
        return bytes;
    for (const QString& item : compact.split(QLatin1Char(','))) {
        bool ok = false;
        const uint value = item.toUInt(&ok, 16);
        if (!ok || item.size() > 2)
            return std::nullopt;
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// A string's bytes ("hex(1):" or "hex(2):") as text, up to the NUL terminator: UTF-16LE in
// version 5 files, the ANSI code page in REGEDIT4 ones.
QString stringBytesText(const QByteArray& bytes, Format format)
{
    if (format == Format::Version4) {
        const qsizetype nul = bytes.indexOf('\0');
        return Cp932::decode(nul < 0 ? bytes : bytes.left(nul));
    }
    qsizetype end = 0;
    while (end + 1 < bytes.size() && !(bytes.at(end) == 0 && bytes.at(end + 1) == 0))
        end += 2;
    return decodeUtf16Le(bytes.left(end));
}

// The data after "=" of a value line. A string reads as text whether it is written in quotes
// or, as the registry editor writes one holding unusual characters, in hex ("hex(1):"); an
// expandable string ("hex(2):") reads as text too.
ValueState parseData(const QString& data, Format format)
{
    qsizetype pos = 0;
    if (data == QLatin1String("-"))
        return {}; // the value is deleted
    if (data.startsWith(QLatin1Char('"'))) {
        const std::optional<QString> text = readQuoted(data, pos);
        if (!text)
            return {};
        return {ValueState::Text, *text};
    }
    for (const QLatin1String prefix : {QLatin1String("hex(1):"), QLatin1String("hex(2):")}) {
        if (!data.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const std::optional<QByteArray> bytes = parseHexBytes(data.mid(prefix.size()));
        if (!bytes)
            return {};
        return {ValueState::Text, stringBytesText(*bytes, format)};
    }
    return {ValueState::OtherType, {}};
}

// The value name of a value line ("@" for the default value) and where its data begins.
std::optional<QString> valueName(const QString& line, qsizetype& pos)
{
    pos = 0;
    QString name;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else {
        const std::optional<QString> quoted = readQuoted(line, pos);
        if (!quoted)
            return std::nullopt;
        name = *quoted;
    }
    while (pos < line.size() && line.at(pos).isSpace())
        ++pos;
    if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
        return std::nullopt;
    ++pos;
    return name;
}

// Goes through the file as the registry editor imports it: later lines override earlier
// ones, and a deleted key drops what was set for it before.
ValueState findValue(const Document& doc, const QString& keyPath, const QString& name)
{
    const QString wantedKey = normalizedKeyPath(keyPath);
    ValueState state;
    bool inKey = false;
    for (const QString& line : doc.lines) {
        if (line.startsWith(QLatin1Char('['))) {
            const bool deleted = line.startsWith(QLatin1String("[-"));
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            const qsizetype begin = deleted ? 2 : 1;
            const std::optional<QString> key =
                close < begin ? std::nullopt : machineKeyPath(line.mid(begin, close - begin));
            const bool matches =
                key && normalizedKeyPath(*key).compare(wantedKey, Qt::CaseInsensitive) == 0;
            if (deleted && matches)
                state = {};
            inKey = matches && !deleted;
            continue;
        }
        qsizetype pos = 0;
        const std::optional<QString> lineName = inKey ? valueName(line, pos) : std::nullopt;
        if (lineName && lineName->compare(name, Qt::CaseInsensitive) == 0)
            state = parseData(line.mid(pos).trimmed(), doc.format);
    }
    return state;
}

} // namespace

QString RegistryFile::defaultPath()
{
    const QString path = qEnvironmentVariable("TRELVANIK_HKLM");
    return path.isEmpty() ? QStringLiteral("/etc/trelvanik/hklm.reg") : path;
}

RegistryFile::RegistryFile(const QString& path) : m_path(path) {}

QString RegistryFile::readString(const QString& keyPath, const QString& valueName) const
{
    const std::optional<Document> doc = readDocument(m_path);
    if (!doc)
        return {};
    const ValueState state = findValue(*doc, keyPath, valueName);
    if (state.kind == ValueState::OtherType)
        throw AppError(
            QStringLiteral("レジストリの値 %1 のデータ型が正しくありません（文字列ではありません）")
                .arg(valueName));
    return state.text;
}
