// Reads an ini file by the POS's profile-file rules; never writes one.
#pragma once

#include "TDateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The whole file is read once, at construction; a missing or unreadable file reads as empty.
// Section and key names match without regard to ASCII case. Values are CP932 bytes,
// decoded only when returned as text.
class IniFile
{
public:
    explicit IniFile(const QString& path);

    // The value after "=", without the blanks around it and without one pair of enclosing
    // quotes, at most 2047 bytes; `defaultValue` when the section or key is missing.
    // A key with nothing after "=" reads as empty text.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$"; anything else,
    // and any number outside the signed 32-bit range, gives `defaultValue`.
    qint32 readInteger(const QString& section, const QString& key, qint32 defaultValue) const;
    // A date in the short date format (year/month/day with "/"), optionally followed by a
    // time of day; a missing, empty or unreadable value gives `defaultValue`.
    TDateTime readDateTime(const QString& section, const QString& key,
                           TDateTime defaultValue) const;
    // Section names in file order.
    QStringList sectionNames() const;

private:
    struct Entry
    {
        QByteArray key;   // as written, trimmed
        QByteArray value; // raw text after "=", trimmed
    };
    struct Section
    {
        QByteArray name;
        QList<Entry> entries;
    };
    const QByteArray* findValue(const QString& section, const QString& key) const;

    QList<Section> m_sections;
};
