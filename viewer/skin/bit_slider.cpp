/*
 * Implements a skinned track bar on top of QSlider. Its face is painted from two bitmap strips
 * split at the thumb, and the thumb is a CBitWnd child; placeThumb recomputes the thumb's geometry
 * from the channel span, the value and the range whenever the bitmaps, the size or the value
 * change. Presses, drags and releases set the value straight from the pointer, and keys step it.
 * Each change is reported through the queued hscroll signal with a TB_ code, and m_dragging and
 * m_changed tie a press to its release so that a drag that moved the value ends with TB_ENDTRACK.
 */
#include "bit_slider.h"

#include "skin_messages.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace skin {

CBitSlider::CBitSlider(QWidget* parent, Qt::Orientation orientation) : QSlider(orientation, parent) {
    setFocusPolicy(Qt::StrongFocus);
}

CBitSlider::~CBitSlider() = default;

bool CBitSlider::SetBitmaps(int channel_id, int background_id) {
    BitmapStrip channel;
    BitmapStrip background;
    // A single & makes both loads run even when the first fails; the images are applied either
    // way, and the result only reports success.
    const bool ok = channel.Load(channel_id) & background.Load(background_id);
    SetBitmapImages(channel.Bitmap(), background.Bitmap());
    return ok;
}

void CBitSlider::SetBitmapImages(const QImage& channel, const QImage& background) {
    m_channel.Load(channel);
    m_background.Load(background);
    // An empty background leaves the current size unchanged.
    if (!m_background.IsEmpty()) {
        resize(m_background.Width(), m_background.Height());
    }
    raise();
    placeThumb();
    update();
}

bool CBitSlider::SetThumbBitmap(int thumb_id, int frame_width, int frame_height) {
    // Once a thumb exists, a second call loads nothing and still reports success.
    if (m_thumb) {
        return true;
    }
    BitmapStrip strip;
    const bool ok = strip.Load(thumb_id, frame_width, frame_height);
    SetThumbImage(strip.Bitmap(), frame_width, frame_height);
    return ok;
}

void CBitSlider::SetThumbImage(const QImage& strip, int frame_width, int frame_height) {
    if (m_thumb) {
        return;
    }
    // The unique_ptr member is destroyed before the QWidget base deletes its children, and a
    // deleted QObject leaves its parent's child list, so the thumb is deleted only once.
    m_thumb = std::make_unique<CBitWnd>(this);
    m_thumb->SetBitmapImage(strip, frame_width, frame_height);
    // Forwarding sends presses, moves and releases on the thumb to this slider's own handlers, so
    // a drag that starts on the thumb still moves the value.
    m_thumb->SetForwardMouse(true);
    placeThumb();
    update();
}

int CBitSlider::length() const {
    return orientation() == Qt::Horizontal ? width() : height();
}

int CBitSlider::thumbLength() const {
    if (!m_thumb) {
        return 0;
    }
    return orientation() == Qt::Horizontal ? m_thumb->width() : m_thumb->height();
}

IntRect CBitSlider::GetChannelRect() const {
    return bit_slider_channel(length(), thumbLength());
}

QRect CBitSlider::ThumbRect() const {
    if (!m_thumb) {
        return {};
    }
    const IntRect ch = GetChannelRect();
    const int centre = bit_slider_thumb_centre(value(), ch.left, ch.right, minimum(), maximum());
    // The centre comes from the value's place in the range, mapped onto the channel span; start is
    // the thumb's leading edge along the length, and the cross coordinate is always 0.
    const int start = bit_slider_thumb_start(centre, thumbLength(), length());
    if (orientation() == Qt::Horizontal) {
        return QRect(start, 0, m_thumb->width(), m_thumb->height());
    }
    return QRect(0, start, m_thumb->width(), m_thumb->height());
}

void CBitSlider::placeThumb() {
    if (m_thumb) {
        m_thumb->setGeometry(ThumbRect());
    }
}

void CBitSlider::paintEvent(QPaintEvent* e) {
    // Until the thumb and both bitmaps are set, QSlider draws its native face.
    if (!m_thumb || m_channel.IsEmpty() || m_background.IsEmpty()) {
        QSlider::paintEvent(e);
        return;
    }
    QPainter p(this);
    const QRect thumb = ThumbRect();
    if (orientation() == Qt::Horizontal) {
        // Background left of the thumb, channel right of it, each stretched to its part.
        if (thumb.left() > 0) {
            m_background.DrawPart(p, 0, 0, thumb.left(), height(), 0, true);
        }
        const int right = thumb.left() + thumb.width();
        if (right < width()) {
            m_channel.DrawPart(p, right, 0, width() - right, height(), 0, true);
        }
    } else {
        // Vertically the split is at the thumb's bottom edge, so the background also spans the
        // rows under the thumb window.
        const int bottom = thumb.top() + thumb.height();
        if (bottom > 0) {
            m_background.DrawPart(p, 0, 0, width(), bottom, 0, false);
        }
        if (bottom < height()) {
            m_channel.DrawPart(p, 0, bottom, width(), height() - bottom, bottom, false);
        }
    }
}

bool CBitSlider::updatePositionFrom(QPointF point) {
    const IntRect ch = GetChannelRect();
    const int coord = static_cast<int>(orientation() == Qt::Horizontal ? point.x() : point.y());
    const int pos = bit_slider_position_at(coord, ch.left, ch.right, minimum(), maximum(), value());
    // An unchanged position returns false so callers post no duplicate TB_THUMBTRACK; setValue
    // reaches sliderChange, which moves the thumb window.
    if (pos == value()) {
        return false;
    }
    setValue(pos);
    return true;
}

void CBitSlider::postScroll(int code) {
    // The position is captured now, so the queued delivery reports the value at posting time even
    // if it has moved since.
    const int pos = value();
    QMetaObject::invokeMethod(
        this, [this, code, pos] { emit hscroll(code, pos); }, Qt::QueuedConnection);
}

void CBitSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // No page stepping: the point sets the position at once.
    m_dragging = true;
    // m_changed records whether this drag moved the value, which decides at release whether
    // TB_ENDTRACK is sent.
    m_changed = false;
    setFocus(Qt::MouseFocusReason);
    if (updatePositionFrom(e->position())) {
        m_changed = true;
        postScroll(TB_THUMBTRACK);
    }
    update();
    e->accept();
}

void CBitSlider::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click arrives in place of the second press, so it is handled as one.
    mousePressEvent(e);
}

void CBitSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging) {
        QSlider::mouseMoveEvent(e);
        return;
    }
    update();
    if (updatePositionFrom(e->position())) {
        m_changed = true;
        postScroll(TB_THUMBTRACK);
    }
    e->accept();
}

void CBitSlider::mouseReleaseEvent(QMouseEvent* e) {
    update();
    if (e->button() != Qt::LeftButton || !m_dragging) {
        e->ignore();
        return;
    }
    m_dragging = false;
    if (updatePositionFrom(e->position())) {
        m_changed = true;
        postScroll(TB_THUMBTRACK);
    }
    // A drag that never moved the value ends without TB_ENDTRACK.
    if (m_changed) {
        postScroll(TB_ENDTRACK);
        m_changed = false;
    }
    e->accept();
}

void CBitSlider::wheelEvent(QWheelEvent* e) {
    e->accept(); // the wheel never moves the slider
}

void CBitSlider::keyPressEvent(QKeyEvent* e) {
    // The track bar's own keys: line and page steps and the ends, each reported with its code.
    int code = -1;
    int pos = value();
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        code = TB_LINEUP;
        pos -= singleStep();
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        code = TB_LINEDOWN;
        pos += singleStep();
        break;
    case Qt::Key_PageUp:
        code = TB_PAGEUP;
        pos -= pageStep();
        break;
    case Qt::Key_PageDown:
        code = TB_PAGEDOWN;
        pos += pageStep();
        break;
    case Qt::Key_Home:
        code = TB_TOP;
        pos = minimum();
        break;
    case Qt::Key_End:
        code = TB_BOTTOM;
        pos = maximum();
        break;
    default:
        QSlider::keyPressEvent(e);
        return;
    }
    // setValue clamps to the range, and postScroll reads the clamped value. With range 0..100,
    // value 2 and page step 10, Page Up computes -8, which is stored and reported as TB_PAGEUP
    // with position 0; the code is posted even when the value was already at that end.
    setValue(pos);
    postScroll(code);
    e->accept();
}

void CBitSlider::keyReleaseEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Auto-repeat releases are skipped, so a held key sends its repeated codes and one
        // TB_ENDTRACK after the real release.
        if (!e->isAutoRepeat()) {
            postScroll(TB_ENDTRACK);
        }
        e->accept();
        return;
    default:
        QSlider::keyReleaseEvent(e);
    }
}

void CBitSlider::resizeEvent(QResizeEvent* e) {
    QSlider::resizeEvent(e);
    placeThumb();
}

void CBitSlider::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    // sliderChange covers value, range, step and orientation changes, and each of these can move
    // the thumb.
    placeThumb();
    update();
}

} // namespace skin
