// Small helpers for the widget tests: mouse events with explicit button state, pixels of grab().
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace skin_test {

// Sends one mouse event to a widget as the window system would deliver it to the grabbing widget.
inline void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    const QPointF local(pos);
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
inline void move_held(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}
inline void move_free(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}
inline void release(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
inline void double_click(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}

inline QImage grab_image(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor pixel(const QImage& img, int x, int y) {
    return QColor(img.pixel(x, y));
}

// The colour of logical pixel (x, y) of a grab at any scale: the device pixel under its centre.
inline QColor logical_pixel(const QImage& img, int x, int y) {
    const qreal ratio = img.devicePixelRatio();
    return QColor(img.pixel(static_cast<int>((x + 0.5) * ratio), static_cast<int>((y + 0.5) * ratio)));
}

// Lets posted (queued) calls run.
inline void flush() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace skin_test
