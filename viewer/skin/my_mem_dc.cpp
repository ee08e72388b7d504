/*
 * Sends painting to an off-screen image that covers one rectangle of the target and copies that
 * image back once, in the destructor. A null device, a printer or an empty rectangle turns this
 * off, and Painter() then hands back the target itself.
 */
#include "my_mem_dc.h"

#include <QPaintDevice>
#include <QPixmap>

namespace skin {

CMyMemDC::CMyMemDC(QPainter& target, std::optional<QRect> rect, bool copy_first) : m_target(target) {
    QPaintDevice* device = target.device();
    if (rect) {
        m_rect = *rect;
    } else if (target.hasClipping()) {
        m_rect = target.clipBoundingRect().toAlignedRect();
    } else if (device != nullptr) {
        m_rect = QRect(0, 0, device->width(), device->height());
    }
    m_offscreen = device != nullptr && device->devType() != QInternal::Printer && !m_rect.isEmpty();
    if (!m_offscreen) {
        return;
    }
    m_image = QImage(m_rect.size(), QImage::Format_ARGB32_Premultiplied);
    // The fill gives uncovered pixels the target's background. With copy_first on an image or
    // pixmap, the copied picture replaces this fill.
    m_image.fill(target.background().color());
    if (copy_first) {
        if (device->devType() == QInternal::Image) {
            const auto* img = static_cast<const QImage*>(device);
            m_image = img->copy(m_rect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        } else if (device->devType() == QInternal::Pixmap) {
            const auto* pm = static_cast<const QPixmap*>(device);
            m_image = pm->copy(m_rect).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    m_painter = std::make_unique<QPainter>(&m_image);
    m_painter->setRenderHints(target.renderHints());
    m_painter->setFont(target.font());
    m_painter->setPen(target.pen());
    m_painter->setBrush(target.brush());
    m_painter->setBackground(target.background());
    // The translation lets callers keep using target coordinates. For a rectangle at (10, 20),
    // drawing at (10, 20) lands on image pixel (0, 0).
    m_painter->translate(-m_rect.topLeft());
}

CMyMemDC::~CMyMemDC() {
    if (!m_offscreen) {
        return;
    }
    // The painter must end before its image is drawn back.
    m_painter->end();
    m_target.drawImage(m_rect.topLeft(), m_image);
}

} // namespace skin
