// What the system's two windows are built from: their font, buttons and labels.
#include "WindowParts.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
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

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    return button;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, const QPoint& at,
                  const QColor& color)
{
    auto* label = new QLabel(parent);
    // Captions carry values read from files (rates, counts): never taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setObjectName(QLatin1String(name));
    label->move(at);
    if (color.isValid())
        setTextColor(label, color);
    label->adjustSize();
    return label;
}
