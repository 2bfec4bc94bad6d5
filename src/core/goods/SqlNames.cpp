// The names the goods master's statements and connections use, made in one place.
#include "goods/SqlNames.h"

#include <QAtomicInteger>

QString SqlNames::quoted(const QString& identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString SqlNames::uniqueConnectionName(const QString& purpose)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("trelvanik-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1) + 1);
}
