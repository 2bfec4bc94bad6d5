// How a stored field value becomes a price, the same for every engine behind the alias.
#pragma once

#include <QString>

namespace Sqlite {
class Statement;
}

namespace PriceValue {

// The two price fields are the only names a caller may pass for a price.
bool isPriceField(const QString& field);

// Which texts count as a whole number: plain decimal with an optional sign, or also with a
// fraction of zeros, as a server's numeric column hands "1050.00" over as text.
enum class Text { Decimal, DecimalWithZeroFraction };

// A price as the POS's engine turns a field into a 32-bit integer: an integer in range, a
// real without a fraction, or a whole-number text; an empty field (NULL) reads as 0, as the
// POS's integer access to an empty field does; a blob is no price. Anything else raises
// AppError naming the goods code, the field and the value.
//
// The value stored in `column` of the statement's current row, read by its storage class: the
// one reading of a price held in the embedded file (or in a copy of a goods master in one).
qint32 read(const Sqlite::Statement& row, int column, const QString& code, const QString& field,
            Text text);
// The same rules for a value an engine hands over as an integer, a real or a text.
qint32 read(qint64 value, const QString& code, const QString& field);
qint32 read(double value, const QString& code, const QString& field);
qint32 readText(const QString& value, const QString& code, const QString& field, Text text);

} // namespace PriceValue
