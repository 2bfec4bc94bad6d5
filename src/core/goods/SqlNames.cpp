// The names the goods master's statements use, made in one place.
#include "goods/SqlNames.h"

QString SqlNames::quoted(const QString& identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}
