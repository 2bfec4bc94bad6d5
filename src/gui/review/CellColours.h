// The three fills of a result grid's cells.
#pragma once

#include <QColor>

namespace CellColours {

inline const QColor kHeaderFill = QColor(132, 251, 230);
inline const QColor kTargetFill = QColor(255, 128, 128);
inline const QColor kSelectionFill = QColor(41, 120, 252);

} // namespace CellColours
