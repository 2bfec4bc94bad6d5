// The log line of an exchanged goods, "商品コード：X     金額１０：a     金額９：b     入れ替え"
// with the new-rate field first, in CP932.
#pragma once

#include <QByteArray>
#include <QString>

class ExchangeLine
{
public:
    // The fixed pieces are converted once: a run writes a line per target.
    ExchangeLine(const QString& newPriceField, const QString& oldPriceField);

    // The line of the goods `code` whose new-rate field now holds `newValue` and whose
    // previous-rate field holds `oldValue`.
    QByteArray of(const QString& code, qint32 newValue, qint32 oldValue) const;
    // The first part of the lines of a goods that has no line of its own: "商品コード：X".
    QByteArray codePart(const QString& code) const;

private:
    QByteArray m_codePrefix;
    QByteArray m_newFieldPart;
    QByteArray m_oldFieldPart;
    QByteArray m_tail;
};
