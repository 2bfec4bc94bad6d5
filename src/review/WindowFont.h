// The one font of the system's windows: a Japanese gothic face, 16 pixels high.
#pragma once

#include <QFont>

// "ＭＳ ゴシック" where it exists, otherwise the first Japanese gothic face installed here.
QFont systemWindowFont();
