/*
 * Holds the render engine's view of this window (its size and the screen count) in atomics and the
 * last handed-over image under a mutex, so that the render thread can use them while the GUI
 * thread paints and resizes. present_image stores the image and queues update(), and paintEvent
 * then draws it at the origin, or fills black before any image has come.
 */
#include "player/dlg_render.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

namespace nivora {

CDlgRender::CDlgRender(QWidget* parent) : QWidget(parent) {
    // Dialog template 201: 316 x 183 dialog units.
    resize(474, 297);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // screens() can be empty, so the count is kept at least 1.
    m_screens.store(std::max<int>(1, static_cast<int>(QGuiApplication::screens().size())));
    m_width.store(width());
    m_height.store(height());
}

void CDlgRender::place(const QRect& rect) {
    setGeometry(rect);
    m_width.store(width());
    m_height.store(height());
}

QSize CDlgRender::target_size() const {
    return QSize(m_width.load(), m_height.load());
}

void CDlgRender::present_image(const QImage& back_buffer) {
    {
        std::lock_guard guard(m_lock);
        m_image = back_buffer;
    }
    // Repaint on the window's own thread; a call queued for a window that is gone is dropped.
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void CDlgRender::paintEvent(QPaintEvent*) {
    QImage image;
    {
        std::lock_guard guard(m_lock);
        // Only the copy is made under the lock, and drawing happens after it, so the render thread
        // is not held up while the widget paints.
        image = m_image;
    }
    QPainter p(this);
    if (image.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(0, 0, image);
}

void CDlgRender::resizeEvent(QResizeEvent* event) {
    m_width.store(event->size().width());
    m_height.store(event->size().height());
    // The screen count is refreshed on every resize.
    m_screens.store(std::max<int>(1, static_cast<int>(QGuiApplication::screens().size())));
    QWidget::resizeEvent(event);
}

} // namespace nivora
