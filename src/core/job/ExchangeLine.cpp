// The log line of an exchanged goods.
#include "ExchangeLine.h"

#include "platform/ByteText.h"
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
    // One allocation for the whole line: a run makes one for every target.
    QByteArray line;
    line.reserve(m_codePrefix.size() + 2 * code.size() + m_newFieldPart.size() +
                 m_oldFieldPart.size() + m_tail.size() + 24);
    line.append(m_codePrefix);
    line.append(Cp932::encode(code));
    line.append(m_newFieldPart);
    ByteText::appendNumber(line, newValue);
    line.append(m_oldFieldPart);
    ByteText::appendNumber(line, oldValue);
    line.append(m_tail);
    return line;
}

QByteArray ExchangeLine::codePart(const QString& code) const
{
    QByteArray part;
    part.reserve(m_codePrefix.size() + 2 * code.size());
    part.append(m_codePrefix);
    part.append(Cp932::encode(code));
    return part;
}
