/*
 * Implements the framed child window. It paints one frame of its bitmap strip, choosing the frame
 * through the bit_wnd_frame_on_* rules from hover, press and release and its toggled state, and it
 * emits command on the press or on the release as configured. With forwarding on, it resends its
 * mouse events to the parent in the parent's coordinates, which lets a slider see drags that begin
 * on its thumb.
 */
#include "bit_wnd.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace skin {

CBitWnd::CBitWnd(QWidget* parent) : QWidget(parent) {
    // Marked opaque because paintEvent fills the whole rectangle before it draws the frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers moves without a button, so those are forwarded too.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    setGeometry(0, 0, 0, 0);
    show();
}

bool CBitWnd::SetBitmap(int resource_id, int frame_width, int frame_height) {
    BitmapStrip strip;
    const bool ok = strip.Load(resource_id, frame_width, frame_height);
    SetBitmapImage(strip.Bitmap(), frame_width, frame_height);
    return ok;
}

void CBitWnd::SetBitmapImage(const QImage& strip, int frame_width, int frame_height) {
    m_strip.Load(strip, frame_width, frame_height);
    setGeometry(0, 0, m_strip.FrameWidth(), m_strip.FrameHeight());
    update();
}

void CBitWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black); // the class brush, seen only where a frame is missing
    m_strip.DrawFrame(m_frame, p);
}

void CBitWnd::enterEvent(QEnterEvent* e) {
    m_frame = bit_wnd_frame_on_hover(m_toggled, m_strip.FrameCount());
    update();
    QWidget::enterEvent(e);
}

void CBitWnd::leaveEvent(QEvent* e) {
    m_frame = bit_wnd_frame_on_leave(m_toggled, m_strip.FrameCount());
    update();
    QWidget::leaveEvent(e);
}

void CBitWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_frame = bit_wnd_frame_on_press(m_toggled, m_strip.FrameCount());
    if (m_toggleMode) {
        // The toggle flips after the press frame is chosen, so that frame reflects the state
        // before the click.
        m_toggled = !m_toggled;
    }
    update();
    if (m_commandOnPress) {
        emit command();
    }
    forward(e);
}

void CBitWnd::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
}

void CBitWnd::mouseMoveEvent(QMouseEvent* e) {
    forward(e);
}

void CBitWnd::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // The rule may give no frame, which leaves the press frame shown.
    if (const auto frame = bit_wnd_frame_on_release(m_toggled, m_strip.FrameCount())) {
        m_frame = *frame;
        update();
    }
    // The command goes out on any left release this window receives, wherever the pointer is when
    // it is released.
    if (!m_commandOnPress) {
        emit command();
    }
    forward(e);
}

void CBitWnd::forward(QMouseEvent* e) {
    QWidget* parent = parentWidget();
    if (!m_forwardMouse || parent == nullptr) {
        return;
    }
    const QPointF pos = mapToParent(e->position());
    // Double clicks are resent as presses, matching how both this class and CBitSlider handle
    // them.
    const QEvent::Type type = e->type() == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : e->type();
    QMouseEvent copy(type, pos, e->globalPosition(), e->button(), e->buttons(), e->modifiers());
    QApplication::sendEvent(parent, &copy);
}

} // namespace skin
