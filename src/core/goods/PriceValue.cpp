// How a stored field value becomes a price, the same for every engine behind the alias.
#include "goods/PriceValue.h"

#include "goods/GoodsMaster.h"
#include "goods/SqliteClient.h"
#include "platform/AppError.h"

#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// The text is cut at 40 characters so that a long stored value cannot swamp the message, and the
// quotes keep an empty value or blanks at its ends visible.
QString shownValue(const QVariant& value)
{
    QString text = value.toString();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

[[noreturn]] void raiseNotInteger(const QString& code, const QString& field, const QVariant& value)
{
    throw AppError(QStringLiteral("商品コード %1 の %2 が整数ではありません（値 %3）")
                       .arg(code, field, shownValue(value)));
}

[[noreturn]] void raiseOutOfRange(const QString& code, const QString& field, const QVariant& value)
{
    throw AppError(
        QStringLiteral("商品コード %1 の %2 が 32 ビット整数の範囲を超えています（値 %3）")
            .arg(code, field, shownValue(value)));
}

qint32 checkedRange(qint64 value, const QString& code, const QString& field, const QVariant& raw)
{
    // `value` is compared as 64 bits before the narrowing cast, which would otherwise wrap
    // silently. `raw` is the value as stored, so the message shows what the record really holds.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        raiseOutOfRange(code, field, raw);
    return static_cast<qint32>(value);
}

// The digits of a whole number with an optional sign, and with `Text::DecimalWithZeroFraction`
// a fraction of zeros cut off; empty when the text is no whole number.
QString wholeNumberDigits(QString text, PriceValue::Text rule)
{
    // With the zero-fraction rule "1050.00" has its point at 4, only zeros follow, and "1050" is
    // left. "1050.50" and "1.0.0" give an empty result, and under the plain rule so does any text
    // with a point.
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        if (rule != PriceValue::Text::DecimalWithZeroFraction)
            return QString();
        for (qsizetype i = point + 1; i < text.size(); ++i) {
            if (text[i] != QLatin1Char('0'))
                return QString();
        }
        text.truncate(point);
    }
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    // Nothing but a sign, or nothing at all, is no number: "", "-" and also ".00", whose fraction
    // was cut off above.
    if (i == text.size())
        return QString();
    // Only ASCII digits pass, so a blank before or after the number is refused as well.
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return QString();
    }
    return text;
}

} // namespace

// The comparison is exact, case included, so a field name spelled another way is no price field.
bool PriceValue::isPriceField(const QString& field)
{
    return field == GoodsMaster::kPrice10Field || field == GoodsMaster::kPrice9Field;
}

qint32 PriceValue::read(const Sqlite::Statement& row, int column, const QString& code,
                        const QString& field, Text text)
{
    switch (row.storageClass(column)) {
    case Sqlite::StorageClass::Integer:
        return read(row.integer(column), code, field);
    case Sqlite::StorageClass::Real:
        return read(row.real(column), code, field);
    case Sqlite::StorageClass::Null:
        return 0;
    case Sqlite::StorageClass::Blob:
        // raiseNotInteger() does not return, so a blob cannot fall through to the text case.
        raiseNotInteger(code, field, QVariant(row.blob(column).toByteArray()));
    case Sqlite::StorageClass::Text:
        break;
    }
    return readText(row.string(column), code, field, text);
}

qint32 PriceValue::readText(const QString& value, const QString& code, const QString& field,
                            Text text)
{
    const QString digits = wholeNumberDigits(value, text);
    // An empty text ends here as no integer, unlike NULL, which reads as 0.
    if (digits.isEmpty())
        raiseNotInteger(code, field, QVariant(value));
    bool ok = false;
    // The digits are already checked, so the conversion can fail only because the number exceeds
    // 64 bits. That is why "99999999999999999999" is reported as out of range, not as no integer.
    const qint64 number = digits.toLongLong(&ok, 10);
    if (!ok)
        raiseOutOfRange(code, field, QVariant(value));
    return checkedRange(number, code, field, QVariant(value));
}

qint32 PriceValue::read(qint64 value, const QString& code, const QString& field)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        raiseOutOfRange(code, field, QVariant(value));
    return static_cast<qint32>(value);
}

qint32 PriceValue::read(double value, const QString& code, const QString& field)
{
    // NaN and the infinities are refused first; then 1050.0 equals its truncated value and passes,
    // while 1050.5 does not.
    if (!std::isfinite(value) || std::trunc(value) != value)
        raiseNotInteger(code, field, QVariant(value));
    // Both limits are exact as doubles, so 2147483647.0 passes and 2147483648.0 raises. The check
    // must come before the cast, which is undefined for a double outside the range.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        raiseOutOfRange(code, field, QVariant(value));
    return static_cast<qint32>(value);
}
