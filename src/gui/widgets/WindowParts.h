// What the system's two windows are built from: their font, buttons and labels.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// "ＭＳ ゴシック" where it exists, otherwise the first Japanese gothic face installed here;
// 16 pixels high.
QFont systemWindowFont();

// A push button that never takes the focus and never acts as the default button: the window
// keeps the keys.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry);

// A label sized to its text, which it shows as plain text; without a colour it keeps the
// window's text colour.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, const QPoint& at,
                  const QColor& color = QColor());
void setTextColor(QLabel* label, const QColor& color);
