/*
 * Implements the control's COM object and its Qt window. A dispatch table maps dispids to typed
 * methods, the window forwards mouse and resize events to the object, and most methods act through
 * a render engine that exists only between OnCreate and OnDestroy. CreateControlWindow builds the
 * timer, the render child and the engine, in that order. DestroyControlWindow and the destructor
 * clear the message target and stop the engine before the timer, then delete the window. Video
 * from zur_setstreamdata goes to the per-channel stream buffers and audio to the audio player,
 * while backup data goes to the CAvimaker that start_backup creates.
 */
#include "player/cvms_ctrl.h"

#include "platform/com/dispatch.h"
#include "platform/text/path_text.h"
#include "player/dlg_render.h"
#include "player/nivora_ids.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <filesystem>

namespace nivora {

// Shared by every control that create_control makes and by the class-object lookup below.
plat::ServerModule& module_locks();

using plat::DispatchArgs;
using plat::VT_BSTR;
using plat::VT_I4;
using plat::VT_I8;

namespace {

// The dispid of zur_getsnapshot, whose last argument Invoke supplies when a caller passes only
// eight.
constexpr plat::DISPID kDispidGetSnapshot = 78;
// The buffer a caller that gives no capacity is taken to hold: 1920 x 1088 at 4 bytes per pixel.
constexpr I4 kDefaultSnapshotCapacity = 1920 * 1088 * 4;

using Method = plat::DispatchMethod<Cvms_ctrl>;

// The dispatch table in place of the type library: every typed method of Inivora_ctrl by dispid.
const Method kMethods[] = {
    {3,
     "zur_setsplitmode",
     {VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setsplitmode(a.i4(0), a.i4(1), &r); }},
    {4,
     "zur_getsplitmode",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_getsplitmode(&r); }},
    {5,
     "zur_getselectpos",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_getselectpos(&r); }},
    {6, "zur_paint", {}, [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_paint(&r); }},
    {9,
     "zur_setsplitchannel",
     {VT_I4, VT_I4, VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         return s.zur_setsplitchannel(a.i4(0), a.i4(1), a.i4(2), a.i4(3), &r);
     }},
    {53,
     "zur_getfirstdrawpos",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_getfirstdrawpos(&r); }},
    {54,
     "zur_initdraganddroppos",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_initdraganddroppos(&r); }},
    {55,
     "zur_setdecodingframelimit",
     {VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         return s.zur_setdecodingframelimit(a.i4(0), a.i4(1), &r);
     }},
    {56,
     "zur_screenclear",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_screenclear(&r); }},
    {57,
     "zur_showosdalarm",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdalarm(a.i4(0), &r); }},
    {58,
     "zur_showosdmotion",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdmotion(a.i4(0), &r); }},
    {59,
     "zur_showosdsensor",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdsensor(a.i4(0), &r); }},
    {60,
     "zur_showosdrecord",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdrecord(a.i4(0), &r); }},
    {61,
     "zur_showosdchannelname",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdchannelname(a.i4(0), &r); }},
    {62,
     "zur_showcoverimage",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showcoverimage(a.i4(0), &r); }},
    {63,
     "zur_showvideolossimage",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showvideolossimage(a.i4(0), &r); }},
    {64,
     "zur_settimeformat",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_settimeformat(a.i4(0), &r); }},
    {65,
     "zur_getrealposition",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_getrealposition(a.i4(0), &r); }},
    {66,
     "zur_getdecposition",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_getdecposition(a.i4(0), &r); }},
    {67,
     "zur_setdisplaychannelname",
     {VT_I4, VT_BSTR},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         // The BSTR is passed as the method's non-const parameter; zur_setdisplaychannelname only
         // reads it, through a string view.
         return s.zur_setdisplaychannelname(a.i4(0), const_cast<BSTR>(a.bstr(1)), &r);
     }},
    {68,
     "zur_setselectpos",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setselectpos(a.i4(0), &r); }},
    {69,
     "zur_initscreenposition",
     {VT_I8},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_initscreenposition(a.i8(0), &r); }},
    {70,
     "zur_capture",
     {VT_BSTR, VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         // zur_capture only copies the string into m_capture_path and never writes through it.
         return s.zur_capture(const_cast<BSTR>(a.bstr(0)), a.i4(1), a.i4(2), &r);
     }},
    {71,
     "zur_getdraganddropposition",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_getdraganddropposition(a.i4(0), &r); }},
    {73, "zur_getips", {}, [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_getips(&r); }},
    {74,
     "zur_showosdresolution",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showosdresolution(a.i4(0), &r); }},
    {75,
     "zur_setoemlogo",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setoemlogo(a.i4(0), &r); }},
    {76,
     "zur_setstreamdata",
     {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_I8},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         // The seventh argument is the payload's address, taken as VT_I8 so that a 64-bit pointer
         // fits.
         return s.zur_setstreamdata(a.i4(0), a.i4(1), a.i4(2), a.i4(3), a.i4(4), a.i4(5), a.i8(6), &r);
     }},
    {77,
     "zur_setmaxsplitmode",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setmaxsplitmode(a.i4(0), &r); }},
    {78,
     "zur_getsnapshot",
     {VT_I4, VT_I8, VT_I8, VT_I8, VT_I8, VT_I4, VT_I4, VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         // The ninth argument is the buffer capacity. Arguments arrive in reverse order, so Invoke
         // supplies the capacity as rgvarg[0] when a caller omits it.
         return s.zur_getsnapshot(a.i4(0), a.i8(1), a.i8(2), a.i8(3), a.i8(4), a.i4(5), a.i4(6), a.i4(7),
                                  a.i4(8), &r);
     }},
    {79,
     "zur_setvolume",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setvolume(a.i4(0), &r); }},
    {80,
     "zur_startlocalavibackup",
     {VT_I4, VT_I4, VT_BSTR, VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         return s.zur_startlocalavibackup(a.i4(0), a.i4(1), const_cast<BSTR>(a.bstr(2)), a.i4(3), a.i4(4),
                                          &r);
     }},
    {81,
     "zur_setlocalavibackupdata",
     {VT_I4, VT_I4, VT_I4, VT_I8, VT_I4, VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         // The fourth argument is the frame's address, read as VT_I8 like the other pointer
         // arguments.
         return s.zur_setlocalavibackupdata(a.i4(0), a.i4(1), a.i4(2), a.i8(3), a.i4(4), a.i4(5), a.i4(6),
                                            &r);
     }},
    {82,
     "zur_stoplocalavibackup",
     {},
     [](Cvms_ctrl& s, const DispatchArgs&, I4& r) { return s.zur_stoplocalavibackup(&r); }},
    {83,
     "zur_startlocalavibackup_decode",
     {VT_I4, VT_I4, VT_BSTR, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) {
         return s.zur_startlocalavibackup_decode(a.i4(0), a.i4(1), const_cast<BSTR>(a.bstr(2)), a.i4(3), &r);
     }},
    {84,
     "zur_useavibackupfilename",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_useavibackupfilename(a.i4(0), &r); }},
    {85,
     "zur_usesmi",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_usesmi(a.i4(0), &r); }},
    {86,
     "zur_setstreamdatabuffermode",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setstreamdatabuffermode(a.i4(0), &r); }},
    {87,
     "zur_setaudioformat",
     {VT_I4, VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_setaudioformat(a.i4(0), a.i4(1), &r); }},
    {88,
     "zur_showolnylogo",
     {VT_I4},
     [](Cvms_ctrl& s, const DispatchArgs& a, I4& r) { return s.zur_showolnylogo(a.i4(0), &r); }},
};
// 40 entries: dispids 3 to 6, 9, 53 to 71 and 73 to 88. A method dropped or added fails to compile
// until this count changes.
static_assert(std::size(kMethods) == 40);

// The factory behind the class object: makes a control with the server module and hands out
// whichever interface was asked for.
HRESULT create_control(plat::REFIID iid, void** object) {
    auto control = plat::make_com<Cvms_ctrl>(&module_locks());
    return control->QueryInterface(iid, object);
}

} // namespace

// Passes the requested clsid, together with CLSID_nivora_ctrl and the factory, to
// plat::get_class_object, which decides whether this class was meant.
HRESULT get_control_class_object(plat::REFCLSID clsid, plat::REFIID iid, void** object) {
    return plat::get_class_object(module_locks(), CLSID_nivora_ctrl, &create_control, clsid, iid, object);
}

// --- window ---

CvmsWindow::CvmsWindow(Cvms_ctrl& control, QWidget* parent) : QWidget(parent), m_control(&control) {
    // Declared opaque with no system background, so Qt fills nothing under the render child before
    // it draws.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves without a button held show the zoom overview in single view.
    setMouseTracking(true);
    // Focus comes only from a click; OnLButtonDown also sets it explicitly.
    setFocusPolicy(Qt::ClickFocus);
}

CvmsWindow::~CvmsWindow() {
    // The host may destroy its parent widget first: the engine stops before the children go.
    if (m_control)
        m_control->OnDestroy();
}

// Qt's own handling runs first. OnSize then re-places the render child and asks the engine to set
// up its devices again.
void CvmsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_control)
        m_control->OnSize();
}

namespace {

// The message flags of a mouse event: the left button as held after the event, and Shift.
std::uint32_t mouse_flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    std::uint32_t flags = 0;
    // After a release, buttons() no longer holds the released button, so OnLButtonUp receives
    // flags without MK_LBUTTON.
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    return flags;
}

std::uint32_t mouse_flags(const QMouseEvent& e) {
    return mouse_flags(e.buttons(), e.modifiers());
}

} // namespace

// Only the left button reaches the control; right and middle presses are ignored.
void CvmsWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_control && event->button() == Qt::LeftButton)
        m_control->OnLButtonDown(mouse_flags(*event), p.x(), p.y());
}

void CvmsWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_control && event->button() == Qt::LeftButton)
        m_control->OnLButtonDblClk(mouse_flags(*event), p.x(), p.y());
}

// Every move is forwarded, with or without a button held, because mouse tracking is on.
void CvmsWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_control)
        m_control->OnMouseMove(mouse_flags(*event), p.x(), p.y());
}

void CvmsWindow::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_control && event->button() == Qt::LeftButton)
        m_control->OnLButtonUp(mouse_flags(*event), p.x(), p.y());
}

// Only the vertical wheel angle is used, so a purely horizontal scroll gives 0 and is not
// forwarded. The event is accepted either way, so it does not propagate to the host's widget.
void CvmsWindow::wheelEvent(QWheelEvent* event) {
    const QPoint p = event->position().toPoint();
    const int delta = event->angleDelta().y();
    if (m_control && delta != 0)
        m_control->OnMouseWheel(mouse_flags(event->buttons(), event->modifiers()), delta, p.x(), p.y());
    event->accept();
}

// --- object ---

Cvms_ctrl::Cvms_ctrl(plat::ServerModule* module)
    : RefCounted(module), m_events(*this, DIID__Inivora_ctrlEvents) {}

// The window is detached before it is deleted, and the window's destructor calls OnDestroy only
// while it still holds a control.
Cvms_ctrl::~Cvms_ctrl() {
    if (m_window) {
        m_window->detach();
        OnDestroy();
        // The window is deleted, together with its render child, when this block ends.
        std::unique_ptr<CvmsWindow> window(m_window.data());
    }
    // Connection-point sinks are cleared after the window is gone, because its mouse handlers fire
    // events through m_events.
    m_events.clear();
}

// IUnknown and IDispatch both resolve to the Inivora_ctrl base, so every query for either returns
// the same pointer, as COM identity requires.
HRESULT Cvms_ctrl::QueryInterface(plat::REFIID iid, void** object) {
    const plat::InterfaceEntry entries[] = {
        {&plat::IID_IUnknown, static_cast<Inivora_ctrl*>(this)},
        {&plat::IID_IDispatch, static_cast<Inivora_ctrl*>(this)},
        {&IID_Inivora_ctrl, static_cast<Inivora_ctrl*>(this)},
        {&plat::IID_IConnectionPointContainer, static_cast<plat::IConnectionPointContainer*>(this)},
        {&IID_IControlWindow, static_cast<IControlWindow*>(this)},
    };
    return plat::query_interface(iid, object, entries);
}

// There is no type library: a count of 0 sends callers to GetIDsOfNames and Invoke, both of which
// work from kMethods.
HRESULT Cvms_ctrl::GetTypeInfoCount(std::uint32_t* count) {
    if (count == nullptr)
        return plat::E_POINTER;
    *count = 0;
    return plat::S_OK;
}

HRESULT Cvms_ctrl::GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo** info) {
    if (info)
        *info = nullptr;
    return plat::E_NOTIMPL;
}

// Names are looked up in kMethods.
HRESULT Cvms_ctrl::GetIDsOfNames(plat::REFIID, plat::OLECHAR** names, std::uint32_t count, plat::LCID,
                                 plat::DISPID* ids) {
    return plat::dispatch_ids_of_names(kMethods, names, count, ids);
}

// Every call goes through kMethods. Only zur_getsnapshot called with exactly eight positional
// arguments is rebuilt with a ninth first.
HRESULT Cvms_ctrl::Invoke(plat::DISPID member, plat::REFIID iid, plat::LCID, std::uint16_t flags,
                          plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO*,
                          std::uint32_t* arg_error) {
    if (member == kDispidGetSnapshot && params != nullptr && params->cArgs == 8 && params->cNamedArgs == 0 &&
        params->rgvarg != nullptr) {
        // The capacity is optional: a caller without it gets the size the print dialog allocates.
        std::array<plat::VARIANT, 9> args{};
        // Because rgvarg is in reverse order, the VARIANT at index 0 becomes the last argument,
        // the capacity.
        args[0].vt = VT_I4;
        args[0].lVal = kDefaultSnapshotCapacity;
        std::copy_n(params->rgvarg, 8, args.begin() + 1); // borrowed, not owned: never cleared here
        // No named arguments are passed on; the branch already required cNamedArgs to be 0.
        plat::DISPPARAMS full{args.data(), nullptr, 9, 0};
        const HRESULT hr =
            plat::dispatch_invoke(kMethods, *this, member, iid, flags, &full, result, arg_error);
        // arg_error counts positions in the nine-entry list, so one is taken off to point into the
        // caller's eight. For example, full index 3 is reported as caller index 2. An error at
        // index 0, the supplied capacity, stays 0.
        if (plat::failed(hr) && arg_error != nullptr && *arg_error > 0)
            --*arg_error;
        return hr;
    }
    return plat::dispatch_invoke(kMethods, *this, member, iid, flags, params, result, arg_error);
}

// Enumeration is not offered; the event point is reached by its id through FindConnectionPoint.
HRESULT Cvms_ctrl::EnumConnectionPoints(plat::IEnumConnectionPoints** points) {
    if (points)
        *points = nullptr;
    return plat::E_NOTIMPL;
}

// Only the event interface has a connection point; any other id gets CONNECT_E_NOCONNECTION with a
// null point.
HRESULT Cvms_ctrl::FindConnectionPoint(plat::REFIID iid, plat::IConnectionPoint** point) {
    if (point == nullptr)
        return plat::E_POINTER;
    *point = nullptr;
    if (iid != DIID__Inivora_ctrlEvents)
        return plat::make_hresult(0x80040200); // CONNECT_E_NOCONNECTION
    // The caller receives an added reference and must release it.
    m_events.AddRef();
    *point = &m_events;
    return plat::S_OK;
}

// A second call while a window exists returns S_FALSE and changes nothing. A negative width or
// height is treated as 0.
HRESULT Cvms_ctrl::CreateControlWindow(void* parent_widget, I4 x, I4 y, I4 width, I4 height) {
    if (m_window)
        return plat::S_FALSE;
    auto window = std::make_unique<CvmsWindow>(*this, static_cast<QWidget*>(parent_widget));
    window->setGeometry(x, y, std::max(0, width), std::max(0, height));
    CvmsWindow& w = *window;
    m_window = window.release(); // owned by the host's widget; destroyed by DestroyControlWindow
    // OnCreate runs before show, so the render child and the engine exist before the window is
    // first shown.
    OnCreate(w);
    w.show();
    return plat::S_OK;
}

// Returns S_FALSE when there is no window. The message target and the engine stop before the
// window and its render child are deleted.
HRESULT Cvms_ctrl::DestroyControlWindow() {
    if (!m_window)
        return plat::S_FALSE;
    m_window->detach();
    OnDestroy();
    // Taking ownership here means the reset below deletes the window, and with it the render
    // child.
    std::unique_ptr<CvmsWindow> window(m_window.data());
    window.reset();
    return plat::S_OK;
}

// Returns null with S_FALSE when there is no window.
HRESULT Cvms_ctrl::GetControlWindow(void** widget) {
    if (widget == nullptr)
        return plat::E_POINTER;
    *widget = static_cast<QWidget*>(m_window.data());
    return *widget ? plat::S_OK : plat::S_FALSE;
}

void Cvms_ctrl::OnCreate(CvmsWindow& window) {
    // The pictures-per-second count, once a second. The timer thread posts its report to the
    // window's queue and goes on: waiting for the window could deadlock with a window that is
    // destroying the timer. A report still queued when the window goes is dropped with it.
    CvmsWindow* target = &window;
    // Only WM_ZUR_IPS reports are handled, with the count carried in wparam; any other message is
    // ignored.
    m_timer =
        std::make_unique<CMMTimer>(0, [this, target](int message, std::uintptr_t wparam, std::intptr_t) {
            if (message == WM_ZUR_IPS)
                QMetaObject::invokeMethod(
                    target, [this, wparam] { OnIps(static_cast<int>(wparam)); }, Qt::QueuedConnection);
        });
    m_timer->Start(1, false);

    auto* render = new CDlgRender(&window); // owned by the window
    // The render child fills the window's client area, and OnSize keeps it that way after each
    // resize.
    render->place(window.rect());
    render->show();
    // The render child stays disabled; the window's own event handlers take the input.
    render->setEnabled(false);
    m_render = render;

    // The engine is given the primary screen's size. With no primary screen, the option keeps its
    // default.
    CRenderEngine::Options options;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        options.screen_size = screen->size();
    m_engine = std::make_unique<CRenderEngine>(*render, this, options);
    // The engine starts at the volume kept in m_audio, which outlives any window.
    m_engine->set_volume(m_audio.volume());
    // The message target is set only once the engine exists, and OnDestroy clears it first.
    m_messages->set(&window);
    m_engine->signal_init_devices();
}

void Cvms_ctrl::OnDestroy() {
    // Cleared first, so that worker threads stop posting before the engine and the window go.
    m_messages->set(nullptr);
    // The decode threads count into the timer: they stop before it goes.
    m_engine.reset();
    m_timer.reset();
    // Queued frames are freed; each channel allocates its block again on its next push.
    m_streams.release_all();
}

// Tolerates a resize arriving while either the render child or the engine is absent.
void Cvms_ctrl::OnSize() {
    if (m_render && m_window)
        m_render->place(m_window->rect());
    if (m_engine)
        m_engine->signal_init_devices();
}

// Builds the engine's input from the message flags. The client size stays at its default when
// there is no window.
MouseInput Cvms_ctrl::mouse_input(std::uint32_t flags, int x, int y) const {
    MouseInput in;
    in.x = x;
    in.y = y;
    in.shift = (flags & MK_SHIFT) != 0;
    in.left_button = (flags & MK_LBUTTON) != 0;
    if (m_window)
        in.client = {m_window->width(), m_window->height()};
    return in;
}

// Only hand and arrow change the cursor; any other value leaves the current one in place.
void Cvms_ctrl::apply_cursor(MouseCursor cursor) {
    if (!m_window)
        return;
    if (cursor == MouseCursor::hand)
        m_window->setCursor(Qt::PointingHandCursor);
    else if (cursor == MouseCursor::arrow)
        m_window->setCursor(Qt::ArrowCursor);
}

// Focus is taken first, then the press goes to the engine. A click event with the window
// coordinates reaches the host only when the engine reports one.
void Cvms_ctrl::OnLButtonDown(std::uint32_t flags, int x, int y) {
    if (!m_engine)
        return;
    if (m_window)
        m_window->setFocus(Qt::MouseFocusReason);
    const MouseOutcome out = m_engine->mouse_press(mouse_input(flags, x, y));
    apply_cursor(out.cursor);
    if (out.click)
        m_events.fire(kDispidZurClick, {plat::Variant(std::int32_t{x}), plat::Variant(std::int32_t{y})});
}

void Cvms_ctrl::OnMouseMove(std::uint32_t flags, int x, int y) {
    if (!m_engine)
        return;
    apply_cursor(m_engine->mouse_move(mouse_input(flags, x, y)).cursor);
}

// The arrow comes back on every release, even with no engine.
void Cvms_ctrl::OnLButtonUp(std::uint32_t flags, int x, int y) {
    apply_cursor(MouseCursor::arrow);
    if (!m_engine)
        return;
    m_engine->mouse_release(mouse_input(flags, x, y));
}

// The host hears every double click, even when there is no engine.
void Cvms_ctrl::OnLButtonDblClk(std::uint32_t flags, int x, int y) {
    if (m_engine)
        m_engine->mouse_double_click(mouse_input(flags, x, y));
    m_events.fire(kDispidZurDblClick, {plat::Variant(std::int32_t{x}), plat::Variant(std::int32_t{y})});
}

void Cvms_ctrl::OnMouseWheel(std::uint32_t, int delta, int, int) {
    if (m_engine)
        m_engine->mouse_wheel(delta);
}

// The decode side's way into the channel buffers; results are those of
// ChannelStreams::PopStreamFrame.
int Cvms_ctrl::pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                                std::size_t capacity) {
    return m_streams.PopStreamFrame(channel, header, payload, capacity);
}

// The shared guard for the engine methods: E_POINTER for a null out value, S_OK with -1 when there
// is no engine, otherwise f sets the out value.
template <class F> HRESULT Cvms_ctrl::with_engine(I4* ret, F&& f) {
    if (ret == nullptr)
        return plat::E_POINTER;
    if (!m_engine) {
        *ret = -1;
        return plat::S_OK;
    }
    f(*m_engine, *ret);
    return plat::S_OK;
}

// Every OSD and image toggle goes through here; the reply is 0 whenever an engine exists.
HRESULT Cvms_ctrl::store_text_flag(TextFlag flag, I4 onoff, I4* ret) {
    return with_engine(ret, [&](CRenderEngine& e, I4& r) {
        e.set_text_flag(flag, onoff);
        r = 0;
    });
}

// --- methods ---

HRESULT Cvms_ctrl::zur_setsplitmode(I4 pos, I4 split_mode, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.SetSplitMode(pos, split_mode); });
}
HRESULT Cvms_ctrl::zur_getsplitmode(I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().split_mode; });
}
HRESULT Cvms_ctrl::zur_getselectpos(I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().selected_tile; });
}
// Only asks for a redraw. The out value is left untouched, and S_OK is returned even without an
// engine.
HRESULT Cvms_ctrl::zur_paint(I4*) {
    if (m_engine)
        m_engine->signal_refresh();
    return plat::S_OK;
}
HRESULT Cvms_ctrl::zur_setsplitchannel(I4 screen_ch, I4 site_index, I4 device_ch, I4 onoff, I4* ret_val) {
    return with_engine(
        ret_val, [&](CRenderEngine& e, I4& r) { r = e.bind_tile(screen_ch, site_index, device_ch, onoff); });
}
HRESULT Cvms_ctrl::zur_getfirstdrawpos(I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().first_tile; });
}
HRESULT Cvms_ctrl::zur_initdraganddroppos(I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.ResetPositionMaps(); });
}
HRESULT Cvms_ctrl::zur_setdecodingframelimit(I4 pos, I4 frame, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.set_frame_limit(pos, frame); });
}
// Does the same as zur_paint, but reports 0, or -1 when there is no engine.
HRESULT Cvms_ctrl::zur_screenclear(I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) {
        e.signal_refresh();
        r = 0;
    });
}
HRESULT Cvms_ctrl::zur_showosdalarm(I4 onoff, I4* ret_val) {
    return store_text_flag(kAlarm, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showosdmotion(I4 onoff, I4* ret_val) {
    return store_text_flag(kMotion, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showosdsensor(I4 onoff, I4* ret_val) {
    return store_text_flag(kSensor, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showosdrecord(I4 onoff, I4* ret_val) {
    return store_text_flag(kRecord, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showosdchannelname(I4 onoff, I4* ret_val) {
    return store_text_flag(kChannelName, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showcoverimage(I4 onoff, I4* ret_val) {
    return store_text_flag(kCover, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showvideolossimage(I4 onoff, I4* ret_val) {
    return store_text_flag(kVideoLoss, onoff, ret_val);
}
HRESULT Cvms_ctrl::zur_showosdresolution(I4 onoff, I4* ret_val) {
    return store_text_flag(kResolution, onoff, ret_val);
}
// The format is kept on the control for capture and snapshot text, yet the call reports -1 and
// stores nothing while there is no engine.
HRESULT Cvms_ctrl::zur_settimeformat(I4 format, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine&, I4& r) {
        m_time_format.store(format);
        r = 0;
    });
}
HRESULT Cvms_ctrl::zur_getrealposition(I4 decpos, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().real_position(decpos); });
}
HRESULT Cvms_ctrl::zur_getdecposition(I4 realpos, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().dec_position(realpos); });
}
// A null BSTR becomes an empty name.
HRESULT Cvms_ctrl::zur_setdisplaychannelname(I4 pos, BSTR str, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) {
        const std::u16string_view name =
            str ? std::u16string_view(str, plat::SysStringLen(str)) : std::u16string_view();
        r = e.set_display_name(pos, name);
    });
}
HRESULT Cvms_ctrl::zur_setselectpos(I4 pos, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) {
        if (e.set_select_pos(pos) < 0)
            r = -1;
    });
}
// arr is the address of 32-bit entries, of which the first four are read; a null address gives -1.
HRESULT Cvms_ctrl::zur_initscreenposition(Address arr, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) {
        const auto* entries = reinterpret_cast<const I4*>(static_cast<std::intptr_t>(arr));
        if (entries == nullptr) {
            r = -1;
            return;
        }
        std::array<std::int32_t, kTileCount> values{entries[0], entries[1], entries[2], entries[3]};
        const bool ok =
            e.with_layout([&](SplitLayout& l, auto&, auto&) { return l.init_screen_position(values); });
        r = ok ? 0 : -1;
    });
}
HRESULT Cvms_ctrl::zur_capture(BSTR arr, I4 t, I4 dlsFlag, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine&, I4& r) {
        const std::size_t length = arr ? plat::SysStringLen(arr) : 0;
        // A cut path would name another file: refused whole.
        if (length > kCapturePathMax) {
            r = -1;
            return;
        }
        // The path is kept on the control. An empty one leads to the queued call below, with no
        // path.
        m_capture_path.assign(arr ? arr : u"", length);
        if (!m_capture_path.empty()) {
            // Written before the call returns, so that the host can report what happened.
            r = OnCapture(t, dlsFlag, m_capture_path) ? 0 : -1;
            return;
        }
        // The Save dialog asks after this call has returned; dropped when the window goes first.
        QMetaObject::invokeMethod(
            m_window.data(), [this, t, dlsFlag] { OnCapture(t, dlsFlag, {}); }, Qt::QueuedConnection);
        r = 0;
    });
}

// Returns false without an engine or a save dialog; otherwise the result is capture_screen's.
bool Cvms_ctrl::OnCapture(I4 t, I4 dlsFlag, const std::u16string& path) {
    if (!m_engine || !m_save_dialog)
        return false;
    CaptureRequest request;
    // t is passed on as unsigned, so -1 becomes 4294967295.
    request.t = static_cast<std::uint32_t>(t);
    request.dlsFlag = dlsFlag;
    request.time_format = m_time_format.load();
    // The host sends the path's bytes as exact UTF-16 (a byte that is not UTF-8 as a lone surrogate).
    request.path = plat::path_from_utf16(path);
    request.default_folder = default_capture_folder();
    return capture_screen(*m_engine, request, *m_save_dialog, m_window.data());
}
HRESULT Cvms_ctrl::zur_getdraganddropposition(I4 pos, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) { r = e.layout_copy().dragdrop_position(pos); });
}
// Returns m_ips whether or not an engine exists.
HRESULT Cvms_ctrl::zur_getips(I4* ret_val) {
    if (ret_val == nullptr)
        return plat::E_POINTER;
    *ret_val = m_ips.load();
    return plat::S_OK;
}
// Stored even without an engine; with one, device setup is asked for again.
HRESULT Cvms_ctrl::zur_setoemlogo(I4 oem, I4*) {
    m_logo_choice.store(oem);
    if (m_engine)
        m_engine->signal_init_devices();
    return plat::S_OK;
}
// Audio frames skip the channel buffers, go straight to the audio player and always report 0.
// Video goes to the channel named by pos.
HRESULT Cvms_ctrl::zur_setstreamdata(I4 pos, I4 t, I4 msec, I4 bAudio, I4, I4 size, Address data,
                                     I4* ret_val) {
    if (ret_val == nullptr)
        return plat::E_POINTER;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::intptr_t>(data));
    if (bAudio != 0) {
        if (bytes != nullptr && size > 0)
            m_audio.write(bytes, static_cast<std::size_t>(size));
        *ret_val = 0;
        return plat::S_OK;
    }
    *ret_val = m_streams.SetStreamData(pos, t, msec, size, bytes);
    return plat::S_OK;
}
HRESULT Cvms_ctrl::zur_setmaxsplitmode(I4 split_mode, I4* ret_val) {
    return with_engine(ret_val, [&](CRenderEngine& e, I4& r) {
        e.set_max_split_mode(split_mode);
        r = 0;
    });
}
// Reports -1 for a null buffer, no engine, or a capacity of 0 or less. Otherwise ret_val carries
// Snapshot's result, and S_FALSE marks a snapshot taken without a back buffer.
HRESULT Cvms_ctrl::zur_getsnapshot(I4, Address buffer, Address width, Address height, Address bpp, I4,
                                   I4 time, I4 dlsFlag, I4 capacity, I4* ret_val) {
    if (ret_val == nullptr)
        return plat::E_POINTER;
    *ret_val = -1;
    if (buffer == 0 || !m_engine || capacity <= 0)
        return plat::S_OK;
    auto* pixels = reinterpret_cast<std::uint8_t*>(static_cast<std::intptr_t>(buffer));
    auto* w = reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(width));
    auto* h = reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(height));
    auto* b = reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(bpp));
    bool no_back_buffer = false;
    *ret_val = m_engine->Snapshot(pixels, static_cast<std::size_t>(capacity), w, h, b, time, dlsFlag,
                                  m_time_format.load(), no_back_buffer);
    return no_back_buffer ? plat::S_FALSE : plat::S_OK;
}
// m_audio clamps and keeps the level even without an engine. The engine then receives the clamped
// value rather than vol, so a level above kMaxVolume arrives as kMaxVolume.
HRESULT Cvms_ctrl::zur_setvolume(I4 vol, I4* ret_val) {
    if (ret_val == nullptr)
        return plat::E_POINTER;
    *ret_val = m_audio.set_volume(vol);
    if (m_engine)
        m_engine->set_volume(m_audio.volume());
    return plat::S_OK;
}
HRESULT Cvms_ctrl::zur_startlocalavibackup(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, I4, I4* pRetVal) {
    return start_backup(tStart, tEnd, bstrPath, dvrch, false, pRetVal);
}
// Reports -1 when no backup is running; otherwise the frame is handed to SetData and 0 is
// returned.
HRESULT Cvms_ctrl::zur_setlocalavibackupdata(I4 nCh, I4 tframe, I4 msec, Address pData, I4 nSize, I4 bAudio,
                                             I4 bKey, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    if (!m_backup) {
        *pRetVal = -1;
        return plat::S_OK;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::intptr_t>(pData));
    m_backup->SetData(nCh, tframe, msec, bytes, nSize, bAudio != 0, bKey != 0);
    *pRetVal = 0;
    return plat::S_OK;
}
// Once the job ends, start_backup may begin another.
HRESULT Cvms_ctrl::zur_stoplocalavibackup(I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    m_backup.reset(); // closes every writer
    *pRetVal = 0;
    return plat::S_OK;
}
HRESULT Cvms_ctrl::zur_startlocalavibackup_decode(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, I4* pRetVal) {
    return start_backup(tStart, tEnd, bstrPath, dvrch, true, pRetVal);
}
// Applies only to a running job, and reports -1 when there is none.
HRESULT Cvms_ctrl::zur_useavibackupfilename(I4 enable, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    *pRetVal = m_backup ? 0 : -1;
    if (m_backup)
        m_backup->set_clip_name_flag(enable != 0);
    return plat::S_OK;
}
// Applies only to a running job, and reports -1 when there is none.
HRESULT Cvms_ctrl::zur_usesmi(I4 enable, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    *pRetVal = m_backup ? 0 : -1;
    if (m_backup)
        m_backup->set_sami_flag(enable != 0);
    return plat::S_OK;
}
// One job at a time: while a job runs, or for an empty path, the result stays -1 and nothing
// starts.
HRESULT Cvms_ctrl::start_backup(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, bool decode, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    *pRetVal = -1;
    const std::size_t length = bstrPath ? plat::SysStringLen(bstrPath) : 0;
    // A destination longer than the job keeps is refused rather than cut to another folder.
    if (m_backup || length == 0 || length > CAvimaker::kMaxFolderChars)
        return plat::S_OK;
    const std::filesystem::path folder = plat::path_from_utf16(std::u16string_view(bstrPath, length));
    // Progress and write errors are posted to the control window for a host that filters them.
    m_backup = std::make_unique<CAvimaker>(
        [messages = m_messages](int message, std::uintptr_t wparam, std::intptr_t lparam) {
            // Posts go through the message target, which drops them while no window exists.
            messages->post(message, wparam, lparam);
        });
    // m_backup_name_flag is read only here, at start; zur_useavibackupfilename changes the running
    // job instead.
    m_backup->Start(static_cast<std::uint32_t>(tStart), static_cast<std::uint32_t>(tEnd), folder, dvrch,
                    m_backup_name_flag != 0, decode);
    *pRetVal = 0;
    return plat::S_OK;
}
HRESULT Cvms_ctrl::zur_setstreamdatabuffermode(I4 isDelete, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    m_streams.set_buffer_mode(isDelete);
    *pRetVal = 0;
    return plat::S_OK;
}
// A new player is opened at the kept volume, with or without an engine.
HRESULT Cvms_ctrl::zur_setaudioformat(I4 format, I4 sample, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    m_audio.set_audio_format(format, sample);
    *pRetVal = 0;
    return plat::S_OK;
}
// Unlike the with_engine methods, a missing engine returns S_FALSE here.
HRESULT Cvms_ctrl::zur_showolnylogo(I4 yesno, I4* pRetVal) {
    if (pRetVal == nullptr)
        return plat::E_POINTER;
    if (!m_engine) {
        *pRetVal = -1;
        return plat::S_FALSE;
    }
    m_engine->set_only_logo(yesno);
    *pRetVal = 0;
    return plat::S_OK;
}
HRESULT Cvms_ctrl::GetTileAtPoint(I4 x, I4 y, I4* ret) {
    return with_engine(ret, [&](CRenderEngine& e, I4& r) { r = e.HitTest(x, y); });
}
HRESULT Cvms_ctrl::GetScreenChannelInfo(I4 screen, I4* ret) {
    return with_engine(ret,
                       [&](CRenderEngine& e, I4& r) { r = e.layout_copy().screen_channel_info(screen); });
}
// Devices are set up again only when the value changes, and the signal goes out before the new
// value is stored.
HRESULT Cvms_ctrl::SetEngineMode(I4 value, I4* ret) {
    return with_engine(ret, [&](CRenderEngine& e, I4& r) {
        if (value != e.all_adapters())
            e.signal_init_devices();
        e.set_all_adapters(value);
        r = 0;
    });
}
// Reports 0 when an engine exists, and -1 otherwise.
HRESULT Cvms_ctrl::Reserved50(I4, I4* ret) {
    return with_engine(ret, [&](CRenderEngine&, I4& r) { r = 0; });
}

} // namespace nivora
