// The log line of an exchanged goods.
#include "ExchangeLine.h"

#include "platform/Cp932.h"

namespace {

const QString kGap = QStringLiteral("     "); // five blanks

} // namespace

ExchangeLine::ExchangeLine(const QString& newPriceField, const QString& oldPriceField)
    : m_codePrefix(Cp932::encode(QStringLiteral("商品コード："))),
      m_newFieldPart(Cp932::encode(kGap + newPriceField + QStringLiteral("："))),
      m_oldFieldPart(Cp932::encode(kGap + oldPriceField + QStringLiteral("："))),
      m_tail(Cp932::encode(kGap + QStringLiteral("入れ替え")))
{
}

QByteArray ExchangeLine::of(const QString& code, qint32 newValue, qint32 oldValue) const
{
    return codePart(code) + m_newFieldPart + QByteArray::number(newValue) + m_oldFieldPart +
           QByteArray::number(oldValue) + m_tail;
}

QByteArray ExchangeLine::codePart(const QString& code) const
{
    return m_codePrefix + Cp932::encode(code);
}
