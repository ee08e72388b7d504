/*
 * Hosts the player control inside a QWidget. Create makes or takes the dispatch object, attaches
 * it, and has the control's window interface build a window at this widget's size; if that fails,
 * the control is detached again. Once created, the widget filters every event of the application,
 * so a left double click on the control window or any of its descendants calls the handler first
 * and then still goes on to the control. Resizes stretch the control window over the whole widget.
 * Destruction removes the filter, then the control window, then the object.
 */
#include "viewer/zenvo_player.h"

#include "platform/com/com_create.h"
#include "player/inivora_ctrl.h"
#include "player/nivora_ids.h"

#include <QApplication>
#include <QMouseEvent>

namespace trevik {

namespace {

// Holds the queried reference in out, so the raw pointer returned stays valid only while out
// lives. Null when there is no control or it lacks the interface.
nivora::IControlWindow* control_window_interface(plat::IDispatch* control,
                                                 plat::ComPtr<nivora::IControlWindow>& out) {
    if (control == nullptr)
        return nullptr;
    if (plat::failed(control->QueryInterface(nivora::IID_IControlWindow, out.put_void())))
        return nullptr;
    return out.get();
}

} // namespace

ZenvoPlayer::ZenvoPlayer(QWidget* parent) : QWidget(parent) {
    // A missing control leaves the video area black, as the control paints it.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
}

ZenvoPlayer::~ZenvoPlayer() {
    // m_filtering is true only if Create installed the filter, and qApp may already be gone when
    // this widget is destroyed late.
    if (m_filtering && qApp != nullptr)
        qApp->removeEventFilter(this);
    DestroyControlWindow();
    DetachControl();
}

std::unique_ptr<ZenvoPlayer> ZenvoPlayer::CreateObject() {
    return std::make_unique<ZenvoPlayer>();
}

bool ZenvoPlayer::Create(const QRect& rect, QWidget* parent, int id) {
    plat::ComPtr<plat::IDispatch> control;
    const plat::HRESULT hr =
        plat::CoCreateInstance(nivora::CLSID_nivora_ctrl, nullptr, plat::CLSCTX_INPROC_SERVER,
                               plat::IID_IDispatch, control.put_void());
    // Reset so the overload receives an empty pointer rather than whatever put_void left after the
    // failed call.
    if (plat::failed(hr))
        control.reset();
    return Create(std::move(control), rect, parent, id);
}

bool ZenvoPlayer::Create(plat::ComPtr<plat::IDispatch> control, const QRect& rect, QWidget* parent, int id) {
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    m_id = id;
    setGeometry(rect);
    show();
    // The flag keeps a second Create from installing the filter twice and tells the destructor
    // whether to remove it.
    if (!m_filtering && qApp != nullptr) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    AttachControl(std::move(control));
    plat::ComPtr<nivora::IControlWindow> window;
    if (control_window_interface(Control(), window) == nullptr) {
        DetachControl();
        return false;
    }
    // The control window is made as a child of this widget, covering it fully; resizeEvent keeps
    // it that way afterward.
    if (plat::failed(window->CreateControlWindow(static_cast<QWidget*>(this), 0, 0, width(), height()))) {
        DetachControl();
        return false;
    }
    return true;
}

void ZenvoPlayer::DestroyControlWindow() {
    plat::ComPtr<nivora::IControlWindow> window;
    if (control_window_interface(Control(), window) != nullptr)
        window->DestroyControlWindow();
}

QWidget* ZenvoPlayer::ControlWindow() const {
    plat::ComPtr<nivora::IControlWindow> window;
    if (control_window_interface(Control(), window) == nullptr)
        return nullptr;
    void* widget = nullptr;
    if (plat::failed(window->GetControlWindow(&widget)))
        return nullptr;
    return static_cast<QWidget*>(widget);
}

bool ZenvoPlayer::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::MouseButtonDblClick || !receiver->isWidgetType())
        return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    QWidget* control = ControlWindow();
    auto* target = static_cast<QWidget*>(receiver);
    // Ignored while the control has no window, or when the click lands on a widget outside the
    // control's tree.
    if (control == nullptr || (target != control && !control->isAncestorOf(target)))
        return false;
    if (m_onDoubleClick)
        m_onDoubleClick();
    // Always false, so the double click still reaches the control after the handler has run.
    return false;
}

bool ZenvoPlayer::eventFilter(QObject* watched, QEvent* event) {
    // The result is dropped; the base filter does not consume the event either, so events are
    // never stopped here.
    PreTranslateMessage(watched, event);
    return QWidget::eventFilter(watched, event);
}

void ZenvoPlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The control fills this window; it re-creates its surfaces at the new size.
    if (QWidget* control = ControlWindow())
        control->setGeometry(rect());
}

} // namespace trevik
