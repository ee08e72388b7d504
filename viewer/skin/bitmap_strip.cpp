/*
 * Keeps one bitmap together with the frame layout that strip_layout computes from it, so each Load
 * replaces both at once. FrameRect and DrawFrame cut frames out by index, while DrawPart copies or
 * stretches the bitmap without regard to frames.
 */
#include "bitmap_strip.h"

#include "pictures.h"

#include <QPainter>

namespace skin {

bool BitmapStrip::Load(int resource_id, int frame_width, int frame_height) {
    Load(pictures::load_bitmap(resource_id), frame_width, frame_height);
    return !IsEmpty();
}

void BitmapStrip::Load(const QImage& bitmap, int frame_width, int frame_height) {
    m_bitmap = bitmap;
    // The layout is recomputed from the new bitmap. For example, a 200x50 bitmap with frame width
    // 50 gives four side-by-side frames, and frame 2 spans x 100 to 150.
    m_layout = strip_layout(m_bitmap.width(), m_bitmap.height(), frame_width, frame_height);
}

std::optional<QRect> BitmapStrip::FrameRect(int index) const {
    const auto r = strip_frame_rect(m_layout, index);
    if (!r) {
        return std::nullopt;
    }
    // The layout's edge-based rectangle becomes Qt's position-and-size form.
    return QRect(r->left, r->top, r->width(), r->height());
}

void BitmapStrip::DrawFrame(int index, QPainter& target) const {
    const auto r = FrameRect(index);
    if (!r) {
        return;
    }
    target.drawImage(m_drawPos, m_bitmap, *r);
}

void BitmapStrip::DrawPart(QPainter& target, int x, int y, int width, int height, int source_row,
                           bool stretch) const {
    if (IsEmpty()) {
        return;
    }
    const int w = width != 0 ? width : m_bitmap.width();
    const int h = height != 0 ? height : m_bitmap.height();
    // A negative width or height draws nothing.
    if (w <= 0 || h <= 0) {
        return;
    }
    if (stretch) {
        target.drawImage(QRect(x, y, w, h), m_bitmap);
    } else {
        target.drawImage(QPoint(x, y), m_bitmap, QRect(0, source_row, w, h));
    }
}

} // namespace skin
