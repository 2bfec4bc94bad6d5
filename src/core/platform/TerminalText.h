// Text laid out in columns on a terminal: how many columns a text takes, and padding to a width.
#pragma once

#include <QString>
#include <QStringView>

namespace TerminalText {

// The columns a terminal draws `text` in: East Asian wide and full-width characters take two,
// combining marks and format characters none, everything else one. Surrogate pairs count as
// the one character they make.
int displayWidth(QStringView text);

// `text` followed (padRight) or preceded (padLeft) by spaces up to `width` columns; a text as
// wide or wider stays as it is.
QString padRight(const QString& text, int width);
QString padLeft(const QString& text, int width);

} // namespace TerminalText
