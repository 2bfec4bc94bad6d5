// Text laid out in columns on a terminal.
#include "TerminalText.h"

#include <QChar>

namespace {

// The East Asian wide and full-width blocks, as terminals draw them.
bool isWide(char32_t u)
{
    return (u >= 0x1100 && u <= 0x115F) ||                // Hangul Jamo initials
           u == 0x2329 || u == 0x232A ||                  // angle brackets
           (u >= 0x2E80 && u <= 0xA4CF && u != 0x303F) || // CJK radicals to Yi, kana, kanji
           (u >= 0xAC00 && u <= 0xD7A3) ||                // Hangul syllables
           (u >= 0xF900 && u <= 0xFAFF) ||                // CJK compatibility ideographs
           (u >= 0xFE10 && u <= 0xFE19) ||                // vertical forms
           (u >= 0xFE30 && u <= 0xFE6F) ||                // CJK compatibility and small forms
           (u >= 0xFF00 && u <= 0xFF60) ||                // full-width forms
           (u >= 0xFFE0 && u <= 0xFFE6) ||                // full-width signs
           (u >= 0x1F300 && u <= 0x1F64F) ||              // pictographs, emoticons
           (u >= 0x1F900 && u <= 0x1F9FF) ||              // supplemental pictographs
           (u >= 0x20000 && u <= 0x2FFFD) ||              // CJK extensions B and on
           (u >= 0x30000 && u <= 0x3FFFD);
}

int widthOf(char32_t u)
{
    switch (QChar::category(u)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        return isWide(u) ? 2 : 1;
    }
}

} // namespace

namespace TerminalText {

int displayWidth(QStringView text)
{
    int width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        width += widthOf(u);
    }
    return width;
}

QString padRight(const QString& text, int width)
{
    return text + QString(qMax(0, width - displayWidth(text)), QLatin1Char(' '));
}

QString padLeft(const QString& text, int width)
{
    return QString(qMax(0, width - displayWidth(text)), QLatin1Char(' ')) + text;
}

} // namespace TerminalText
