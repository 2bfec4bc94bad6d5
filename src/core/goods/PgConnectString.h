// A libpq connection string from the registry (keyword=value pairs, a service name or a
// postgresql:// URI, several hosts too), turned into libpq's keyword/value pairs and shown
// without secrets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class PgConnectString
{
public:
    // Parses `text` with libpq's own parser. Raises AppError when libpq cannot read it; the
    // message never repeats the text, since it may hold a password.
    static PgConnectString parse(const QString& text);

    // The keyword/value pairs to connect with, in libpq's order. The application name is
    // "trelvanik" unless the string names another; the client encoding is always UTF8, since
    // every text is read and bound as UTF-8.
    QList<QPair<QByteArray, QByteArray>> parameters() const;
    // The same pairs without the password, for messages: "host=hq dbname=pos user=trelvanik".
    // Empty when the string is empty (libpq's defaults and PG* variables then apply).
    QString shown() const;
    // Whether the string itself holds a password.
    bool holdsSecret() const;
    // The value the string gives `keyword`; empty when it gives none.
    QString value(const QString& keyword) const;

private:
    QList<QPair<QString, QString>> m_pairs; // keyword, value, in libpq's order
};
