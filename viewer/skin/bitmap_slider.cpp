/*
 * Implements a self-drawn slider that keeps its own range, position and page size rather than a Qt
 * slider model. axis() gathers the length, thumb size and margins along the active axis;
 * ThumbCentre maps the position to a pixel, and dragTo maps a pointer pixel back to a position
 * through the bitmap_slider_* rules. A press records the pointer's offset from the thumb, moves
 * continue the drag while m_dragging holds, and keys go through bitmap_slider_key. Notifications
 * are posted queued through sliderMessage with the id and position captured at posting time.
 */
#include "bitmap_slider.h"

#include "my_mem_dc.h"
#include "skin_messages.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace skin {

CBitmapSlider::CBitmapSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void CBitmapSlider::SetRange(int min, int max) {
    m_min = min;
    m_max = max;
    // Re-clamps the stored position into the new range.
    SetPos(m_pos);
}

void CBitmapSlider::SetPos(int position) {
    // std::max keeps clamp's lower bound no higher than its upper bound for a reversed range:
    // after SetRange(10, 5), SetPos(7) computes clamp(7, 10, 10) and stores 10.
    m_pos = std::clamp(position, m_min, std::max(m_min, m_max));
    update();
}

void CBitmapSlider::SetMargin(int left, int top, int right, int bottom) {
    m_marginLeft = left;
    m_marginTop = top;
    m_marginRight = right;
    m_marginBottom = bottom;
    update();
}

void CBitmapSlider::SetBitmapChannel(const QImage& channel, const QImage& active, bool transparent) {
    m_channel = channel;
    m_channelActive = active;
    m_transparentChannel = transparent;
    // Qt skips clearing the background only for a non-transparent channel; with a transparent or
    // missing channel, the parent shows behind.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent && !channel.isNull());
    if (!channel.isNull()) {
        resize(channel.size());
    }
    update();
}

void CBitmapSlider::SetBitmapThumb(const QImage& thumb, const QImage& active) {
    m_thumb = thumb;
    m_thumbActive = active;
    update();
}

void CBitmapSlider::Enable(bool enable) {
    m_enabled = enable;
    // m_enabled is kept beside the widget's own flag, and painting and the input handlers test it.
    setEnabled(enable);
    update();
}

QSize CBitmapSlider::sizeHint() const {
    return m_channel.isNull() ? QSize(100, 20) : m_channel.size();
}

SliderAxis CBitmapSlider::axis() const {
    if (m_vertical) {
        return SliderAxis{height(), m_thumb.height(), m_marginTop, m_marginBottom};
    }
    return SliderAxis{width(), m_thumb.width(), m_marginLeft, m_marginRight};
}

int CBitmapSlider::coordinate(QPointF p) const {
    return static_cast<int>(m_vertical ? p.y() : p.x());
}

int CBitmapSlider::ThumbCentre() const {
    return bitmap_slider_pixel(axis(), m_pos, m_min, m_max);
}

void CBitmapSlider::post(unsigned message) {
    const int id = m_id;
    // Id and position are copied now, so the queued signal carries these values even if they
    // change before delivery.
    const int pos = m_pos;
    QMetaObject::invokeMethod(
        this, [this, message, id, pos] { emit sliderMessage(message, id, pos); }, Qt::QueuedConnection);
}

void CBitmapSlider::dragTo(int coord) {
    const SliderAxis a = axis();
    const int pixel = bitmap_slider_drag_pixel(a, coord, m_dragOffset);
    // A pointer move that maps to the current centre pixel changes nothing and posts no
    // WM_SLIDER_MOVING.
    if (pixel == ThumbCentre()) {
        return;
    }
    m_pos = std::clamp(bitmap_slider_position(a, pixel, m_min, m_max), m_min, std::max(m_min, m_max));
    update();
    post(WM_SLIDER_MOVING);
}

void CBitmapSlider::mousePressEvent(QMouseEvent* e) {
    if (!m_enabled || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_dragging = true;
    const int coord = coordinate(e->position());
    // The offset is fixed at the press from the pointer, the thumb centre and the thumb's size
    // along the axis, and every dragTo uses it until release.
    m_dragOffset =
        bitmap_slider_drag_offset(coord, ThumbCentre(), m_vertical ? m_thumb.height() : m_thumb.width());
    // The press itself can move the thumb and post WM_SLIDER_MOVING.
    dragTo(coord);
    update();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
    if (m_enabled && m_dragging) {
        dragTo(coordinate(e->position()));
    }
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_enabled || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_dragging = false;
    update();
    // Sent on every accepted left release, whether or not the position changed.
    post(WM_SLIDER_MOVED);
}

void CBitmapSlider::keyPressEvent(QKeyEvent* e) {
    std::optional<SliderKey> key;
    switch (e->key()) {
    case Qt::Key_PageUp:
        key = SliderKey::PageUp;
        break;
    case Qt::Key_PageDown:
        key = SliderKey::PageDown;
        break;
    case Qt::Key_End:
        key = SliderKey::End;
        break;
    case Qt::Key_Home:
        key = SliderKey::Home;
        break;
    case Qt::Key_Right:
        key = SliderKey::Right;
        break;
    case Qt::Key_Down:
        key = SliderKey::Down;
        break;
    case Qt::Key_Left:
        key = SliderKey::Left;
        break;
    case Qt::Key_Up:
        key = SliderKey::Up;
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QWidget::keyPressEvent(e); // Tab still moves the focus
        return;
    default:
        e->accept(); // the slider wants every key, so Enter and Escape do not reach the dialog
        return;
    }
    // A disabled slider still swallows these keys but leaves the position unchanged.
    if (!m_enabled) {
        e->accept();
        return;
    }
    m_pos = bitmap_slider_key(*key, m_pos, m_min, m_max, m_page);
    update();
    post(WM_SLIDER_MOVED);
    e->accept();
}

void CBitmapSlider::focusInEvent(QFocusEvent* e) {
    m_hasFocus = true;
    update();
    QWidget::focusInEvent(e);
}

void CBitmapSlider::focusOutEvent(QFocusEvent* e) {
    m_hasFocus = false;
    update();
    QWidget::focusOutEvent(e);
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
    QPainter screen(this);
    screen.setBackground(palette().color(QPalette::Window));
    CMyMemDC mem(screen, rect(), m_transparentChannel);
    QPainter& p = mem.Painter();
    if (m_transparentChannel) {
        // Let the parent show through rather than the background colour.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    const int centre = ThumbCentre();
    if (!m_channel.isNull()) {
        // The active channel is shown only while the slider is enabled; otherwise the plain
        // channel is drawn whole.
        if (!m_channelActive.isNull() && m_enabled) {
            // Before the thumb centre from the active channel, after it from the channel.
            if (m_vertical) {
                // Source and target rectangles match, so nothing is stretched: at width 200 with
                // centre 80, columns 0..79 come from the active channel and 80..199 from the plain
                // channel.
                p.drawImage(QRect(0, 0, width(), centre), m_channelActive, QRect(0, 0, width(), centre));
                p.drawImage(QRect(0, centre, width(), height() - centre), m_channel,
                            QRect(0, centre, width(), height() - centre));
            } else {
                p.drawImage(QRect(0, 0, centre, height()), m_channelActive, QRect(0, 0, centre, height()));
                p.drawImage(QRect(centre, 0, width() - centre, height()), m_channel,
                            QRect(centre, 0, width() - centre, height()));
            }
        } else {
            p.drawImage(QPoint(0, 0), m_channel);
        }
    }
    if (!m_thumb.isNull() && m_enabled) {
        // The active thumb is used only while dragging, and the plain thumb is used when no active
        // thumb is set.
        const QImage& thumb = (m_dragging && !m_thumbActive.isNull()) ? m_thumbActive : m_thumb;
        // The thumb is centred on the centre pixel along the axis and placed at the leading margin
        // across it: an 11-pixel-wide thumb at centre 80 starts at x 75.
        const QPoint at = m_vertical ? QPoint(m_marginLeft, centre - m_thumb.height() / 2)
                                     : QPoint(centre - m_thumb.width() / 2, m_marginTop);
        p.drawImage(at, thumb);
    }
    if (m_drawFocusRect && m_hasFocus && m_enabled) {
        QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Shrunk by one so the one-pixel pen's right and bottom lines stay inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace skin
