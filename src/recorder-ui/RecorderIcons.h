#pragma once
// The recorder's own icons: SVG drawings in the layer's resources (":/recorder-ui/icons/<name>.svg",
// drawn black on a 24-unit grid), painted in any colour at any size and device pixel ratio, so they
// stay crisp on scaled screens. Main thread.
#include <QColor>
#include <QPixmap>
#include <QSize>

#include <string_view>

namespace qf {

// A pixmap of `logicalSize` at `devicePixelRatio`, every drawn pixel in `color` (its alpha kept).
// A null pixmap for a name that has no drawing.
QPixmap recorderIcon(std::string_view name, const QColor& color, QSize logicalSize, qreal devicePixelRatio);
bool hasRecorderIcon(std::string_view name);

}  // namespace qf
