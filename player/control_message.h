// Messages the control posts to its own window for a host to see (the backup's progress and
// errors). A host that wants them installs an event filter on the control's widget: each
// message arrives as a ControlMessageEvent of type QEvent::User + message number.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdint>
#include <mutex>

namespace nivora {

class ControlMessageEvent final : public QEvent {
public:
    static QEvent::Type type_of(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }
    ControlMessageEvent(int message, std::uintptr_t wparam, std::intptr_t lparam)
        : QEvent(type_of(message)), m_message(message), m_wparam(wparam), m_lparam(lparam) {}
    int message() const { return m_message; }
    std::uintptr_t wparam() const { return m_wparam; }
    std::intptr_t lparam() const { return m_lparam; }

private:
    int m_message;
    std::uintptr_t m_wparam;
    std::intptr_t m_lparam;
};

// Where the control's worker threads post: the window while it exists, nowhere otherwise. The
// window is cleared before it is destroyed, under the same lock as every post, so no message is
// posted to a window on its way out.
class ControlMessageTarget {
public:
    void set(QWidget* window) {
        std::lock_guard guard(m_lock);
        m_window = window;
    }
    // Any thread; returns at once.
    void post(int message, std::uintptr_t wparam, std::intptr_t lparam) {
        std::lock_guard guard(m_lock);
        if (m_window != nullptr)
            QCoreApplication::postEvent(m_window, new ControlMessageEvent(message, wparam, lparam));
    }

private:
    std::mutex m_lock;
    QWidget* m_window = nullptr;
};

} // namespace nivora
