// The log line of an exchanged goods, "商品コード：X     金額１０：a     金額９：b     入れ替え"
// with the new-rate field first, in CP932.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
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

    // The same appended to `to`, the code given as its stored bytes (UTF-8, or bytes that are
    // no valid UTF-8, read as QString::fromUtf8 reads them): the bytes of(QString::fromUtf8(
    // code), ...) and codePart() give, with nothing allocated but what `to` grows by. An
    // exchange writes one for each of up to a million goods into one buffer.
    void append(QByteArray& to, QByteArrayView code, qint32 newValue, qint32 oldValue) const;
    void appendCodePart(QByteArray& to, QByteArrayView code) const;

private:
    // "     金額１０：a     金額９：b     入れ替え" (the fields in their roles).
    void appendPrices(QByteArray& to, qint32 newValue, qint32 oldValue) const;

    QByteArray m_codePrefix;
    QByteArray m_newFieldPart;
    QByteArray m_oldFieldPart;
    QByteArray m_tail;
};
