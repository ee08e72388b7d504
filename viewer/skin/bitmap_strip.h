// BitmapStrip: one bitmap cut into equal frames (side by side, or stacked when the bitmap is
// taller than wide), drawn frame by frame or in parts.
#pragma once

#include "skin_rules.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

class QPainter;

namespace skin {

class BitmapStrip {
public:
    // Loads a bitmap resource; a frame size of 0 means the bitmap's own. False (and an empty strip)
    // for an id the resources do not hold.
    bool Load(int resource_id, int frame_width = 0, int frame_height = 0);
    void Load(const QImage& bitmap, int frame_width = 0, int frame_height = 0);

    bool IsEmpty() const { return m_bitmap.isNull(); }
    int FrameCount() const { return m_layout.frame_count; }
    int FrameWidth() const { return m_layout.frame_width; }
    int FrameHeight() const { return m_layout.frame_height; }
    int Width() const { return m_bitmap.width(); }
    int Height() const { return m_bitmap.height(); }
    const QImage& Bitmap() const { return m_bitmap; }

    // Frame i's rectangle in the bitmap; nothing at or beyond the frame count.
    std::optional<QRect> FrameRect(int index) const;
    // Copies frame i to the drawing position; nothing for an index out of range.
    void DrawFrame(int index, QPainter& target) const;

    // Copies from the bitmap's left edge and source_row into the rectangle unstretched, or with
    // stretch the whole bitmap into it; a width or height of 0 means the bitmap's own.
    void DrawPart(QPainter& target, int x, int y, int width, int height, int source_row, bool stretch) const;

private:
    QImage m_bitmap;
    StripLayout m_layout;
    QPoint m_drawPos{0, 0};
};

} // namespace skin
