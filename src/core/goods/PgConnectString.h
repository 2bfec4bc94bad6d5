// A libpq connection string from the registry (keyword=value pairs, a service name or a
// postgresql:// URI), turned into what Qt's PostgreSQL driver takes and shown without secrets.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class PgConnectString
{
public:
    // Parses `text` with libpq's own parser. Raises AppError when libpq cannot read it; the
    // message never repeats the text, since it may hold a password.
    static PgConnectString parse(const QString& text);

    // keyword='value' pairs for QSqlDatabase::setConnectOptions. The application name is
    // "trelvanik" unless the string names another.
    QString driverOptions() const;
    // The same pairs without the password, for messages: "host=hq dbname=pos user=trelvanik".
    // Empty when the string is empty (libpq's defaults and PG* variables then apply).
    QString shown() const;
    // Whether the string itself holds a password.
    bool holdsSecret() const { return !m_secrets.isEmpty(); }
    // `message` with every occurrence of the string's password masked.
    QString withoutSecrets(const QString& message) const;

private:
    QList<QPair<QString, QString>> m_pairs; // keyword, value, in libpq's order
    QStringList m_secrets;
};
