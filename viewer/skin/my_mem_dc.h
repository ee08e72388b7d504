// CMyMemDC: an off-screen picture for flicker-free painting. Drawing goes to an image covering a
// rectangle of the target; the image is copied to the target when the CMyMemDC ends. On a printer
// it draws straight into the target.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>
#include <optional>

namespace skin {

class CMyMemDC {
public:
    // rect: the part of the target covered (target coordinates); none means the target's clip box,
    // or the whole device without clipping. copy_first: start from the target's current picture
    // (possible when the target paints on an image or pixmap; otherwise, and without copy_first,
    // the area starts in the target's background colour).
    explicit CMyMemDC(QPainter& target, std::optional<QRect> rect = std::nullopt, bool copy_first = false);
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    // Where to draw, in the target's coordinates.
    QPainter& Painter() { return m_offscreen ? *m_painter : m_target; }
    QPainter* operator->() { return &Painter(); }
    bool IsOffScreen() const { return m_offscreen; }
    QRect Rect() const { return m_rect; }

private:
    QPainter& m_target;
    QRect m_rect;
    bool m_offscreen = false;
    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace skin
