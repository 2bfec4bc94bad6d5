// A libpq connection string read through libpq's own parser.
#include "PgConnectString.h"

#include "platform/AppError.h"

#include <libpq-fe.h>

namespace {

// Values that are secrets: never shown, never logged.
bool isSecret(const QString& keyword)
{
    return keyword == QLatin1String("password") || keyword == QLatin1String("sslpassword");
}

// A value as libpq reads it inside single quotes.
QString quotedValue(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// A value shown bare when it reads back the same, quoted otherwise.
QString shownValue(const QString& value)
{
    const bool plain = !value.isEmpty() && !value.contains(QLatin1Char(' ')) &&
                       !value.contains(QLatin1Char('\'')) && !value.contains(QLatin1Char('\\'));
    return plain ? value : quotedValue(value);
}

} // namespace

PgConnectString PgConnectString::parse(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(bytes.constData(), &error);
    if (!options) {
        // libpq's message quotes the part it could not read, which may be a password.
        if (error)
            PQfreemem(error);
        throw AppError(
            QStringLiteral("レジストリの接続文字列 (CONNECT) を解釈できません。"
                           "libpq の接続文字列か postgresql:// の URI を書いてください"));
    }
    PgConnectString result;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromUtf8(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        result.m_pairs.append({keyword, value});
    }
    PQconninfoFree(options);
    return result;
}

QList<QPair<QByteArray, QByteArray>> PgConnectString::parameters() const
{
    QList<QPair<QByteArray, QByteArray>> parameters;
    bool named = false;
    for (const auto& [keyword, value] : m_pairs) {
        if (keyword == QLatin1String("client_encoding"))
            continue;
        parameters.append({keyword.toUtf8(), value.toUtf8()});
        named = named || keyword == QLatin1String("application_name") ||
                keyword == QLatin1String("fallback_application_name");
    }
    // Shows the program in pg_stat_activity and in the server's log lines.
    if (!named)
        parameters.append({QByteArray("fallback_application_name"), QByteArray("trelvanik")});
    parameters.append({QByteArray("client_encoding"), QByteArray("UTF8")});
    return parameters;
}

QString PgConnectString::shown() const
{
    QStringList parts;
    for (const auto& [keyword, value] : m_pairs) {
        if (!isSecret(keyword))
            parts.append(keyword + QLatin1Char('=') + shownValue(value));
    }
    return parts.join(QLatin1Char(' '));
}

bool PgConnectString::holdsSecret() const
{
    for (const auto& [keyword, value] : m_pairs) {
        if (isSecret(keyword) && !value.isEmpty())
            return true;
    }
    return false;
}

QString PgConnectString::value(const QString& keyword) const
{
    for (const auto& [name, value] : m_pairs) {
        if (name == keyword)
            return value;
    }
    return {};
}
