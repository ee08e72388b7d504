// The viewer's pictures, drawn in code at the sizes picture_table() gives, so that the repository
// holds no binary art and every picture is exactly the size its window expects.
#pragma once

#include <QImage>
#include <QPixmap>

namespace pictures {

// The picture of a bitmap or icon id, exactly at its table size; a null image for an id the
// resources do not hold (a caller then treats the state as having no bitmap).
// Bitmaps come as opaque Format_RGB32, icons as Format_ARGB32_Premultiplied.
// Drawing is deterministic; texts in the logos need a QGuiApplication and are left out without one.
QImage load_bitmap(int id);

// Convenience for widgets: the same picture as a pixmap (needs a QGuiApplication).
QPixmap load_pixmap(int id);

} // namespace pictures
