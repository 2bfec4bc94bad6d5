// Display widths and padding as a terminal draws Japanese and other text.
#include "platform/TerminalText.h"

#include <gtest/gtest.h>

namespace {

// Checks that TerminalText measures and pads text by terminal columns and not by characters. One
// table pairs texts with their expected widths, and the padding test then relies on the same
// measure to fill a column from either side.
struct WidthCase
{
    const char* what;
    QString text;
    int width;
};

TEST(TerminalText, DisplayWidth)
{
    // The mixed row adds up as two kanji at 2 columns each and five ASCII characters at 1, so 9.
    // The kanji, the pictograph and the mathematical letter outside the BMP each take two QChars,
    // yet the first two are 2 columns wide and the last is 1, so counting QChars cannot give the
    // width.
    const WidthCase cases[] = {
        {"empty", QString(), 0},
        {"ASCII", QStringLiteral("100000000001"), 12},
        {"kana and kanji", QStringLiteral("りんご特選"), 10},
        {"full-width letters and digits", QStringLiteral("ＡＢ１"), 6},
        {"half-width katakana", QStringLiteral("ｱｲｳ"), 3},
        {"ideographic space", QStringLiteral("\u3000"), 2},
        {"full-width yen sign", QStringLiteral("\uFFE5"), 2},
        {"Hangul syllable", QStringLiteral("\uD55C"), 2},
        {"a kanji outside the BMP (a surrogate pair)", QStringLiteral("\U00020BB7"), 2},
        {"a pictograph outside the BMP", QStringLiteral("\U0001F34E"), 2},
        {"a mathematical letter outside the BMP", QStringLiteral("\U0001D400"), 1},
        {"a combining voiced mark takes none", QStringLiteral("か\u3099"), 2},
        {"a combining accent takes none", QStringLiteral("e\u0301"), 1},
        {"a zero-width joiner takes none", QStringLiteral("a\u200Db"), 2},
        {"the replacement character", QStringLiteral("1\uFFFD9"), 3},
        {"mixed", QStringLiteral("税込(10%)"), 9},
    };
    for (const WidthCase& c : cases)
        EXPECT_EQ(TerminalText::displayWidth(c.text), c.width) << c.what;
}

TEST(TerminalText, PaddingCountsColumnsNotCharacters)
{
    // 商品 is two characters but four columns wide, so two spaces fill six columns.
    EXPECT_EQ(TerminalText::padRight(QStringLiteral("商品"), 6), QStringLiteral("商品  "));
    EXPECT_EQ(TerminalText::padLeft(QStringLiteral("商品"), 6), QStringLiteral("  商品"));
    EXPECT_EQ(TerminalText::padLeft(QStringLiteral("1080"), 9), QStringLiteral("     1080"));
    // A text as wide or wider than the column stays whole.
    EXPECT_EQ(TerminalText::padRight(QStringLiteral("商品名"), 5), QStringLiteral("商品名"));
    EXPECT_EQ(TerminalText::padLeft(QStringLiteral("ab"), 2), QStringLiteral("ab"));
}

} // namespace
