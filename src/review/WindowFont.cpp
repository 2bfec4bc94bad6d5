// The one font of the system's windows.
#include "WindowFont.h"

#include <QStringList>

QFont systemWindowFont()
{
    QFont font;
    // The shop machines have "ＭＳ ゴシック"; Linux desktops have one of the free gothic faces.
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                      QStringLiteral("IPAexGothic"), QStringLiteral("Noto Sans CJK JP")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(16);
    return font;
}
