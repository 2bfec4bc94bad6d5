// Reads an ini file by the POS's profile-file rules; never writes one.
#pragma once

#include "TDateTime.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The whole file is read and parsed once, at construction; a missing or unreadable file reads
// as empty, and so does an entry that is no regular file (a folder, a FIFO, a device), which is
// never waited on. Names and values are CP932 bytes and stay bytes: a value comes back exactly
// as the file holds it, and only its user decodes it (for the screen or a file name). Section
// and key names match without regard to ASCII case; the second byte of a two-byte character is
// never folded, nor taken for "]", "=", ";", a quote or a blank.
class IniFile
{
public:
    explicit IniFile(const QString& path);
    // The same reading over bytes already in memory.
    static IniFile fromContent(const QByteArray& content);

    // The value after "=", without the blanks around it and without one pair of enclosing
    // quotes, at most 2047 bytes, ending at a NUL byte; `defaultValue` when the section or key
    // is missing. A key with nothing after "=" reads as empty.
    QByteArray readString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$"; anything else,
    // and any number outside the signed 32-bit range, gives `defaultValue`.
    qint32 readInteger(const QByteArray& section, const QByteArray& key, qint32 defaultValue) const;
    // A date in the short date format (year/month/day with "/"), optionally followed by a
    // time of day; a missing, empty or unreadable value gives `defaultValue`.
    TDateTime readDateTime(const QByteArray& section, const QByteArray& key,
                           TDateTime defaultValue) const;
    // Every section header in file order, repeated names included. A repeated name reads
    // as the first section of that name.
    QList<QByteArray> sectionNames() const;

private:
    IniFile() = default;
    void parse(const QByteArray& content);
    const QByteArray* findValue(const QByteArray& section, const QByteArray& key) const;

    struct Entry
    {
        QByteArray foldedKey; // lower-cased, trimmed
        QByteArray value;     // after "=", up to a NUL, trimmed
    };
    struct Section
    {
        QByteArray name; // as written, trimmed
        QList<Entry> entries;
    };

    QList<Section> m_sections;
    QHash<QByteArray, qsizetype> m_firstSection; // lower-cased name -> first section of it
};
