// The player control object: the dispatch interface Inivora_ctrl, its events connection point and
// its window. The engine, with its decode and render threads, lives while the window lives; the
// channel buffers and settings live as long as the object.
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/server.h"
#include "player/avimaker.h"
#include "player/channel_stream_buffer.h"
#include "player/control_audio.h"
#include "player/control_message.h"
#include "player/dlg_render.h"
#include "player/inivora_ctrl.h"
#include "player/mm_timer.h"
#include "player/render_engine.h"
#include "player/screen_capture.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

namespace nivora {

// Declared ahead so CvmsWindow can hold a reference and pointer to the control before the class is
// defined below.
class Cvms_ctrl;

// Messages of the control window, kept as numbers for the record.
inline constexpr int WM_ZUR_CAPTURE = 0x0400 + 202;
// Events the control fires on its advised sinks (not in the events interface's table).
inline constexpr plat::DISPID kDispidZurClick = 2;
inline constexpr plat::DISPID kDispidZurDblClick = 3;
// Mouse message flags (wParam) the mouse handlers read.
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;
// Flags combine with bitwise OR. For example, a left-button drag with Shift held arrives as 0x0001
// | 0x0004 = 0x0005, and each handler tests the bits it needs.
inline constexpr std::uint32_t MK_SHIFT = 0x0004;

// The control's window: a child of the host's widget that forwards its size and mouse to the control.
class CvmsWindow final : public QWidget {
public:
    // Keeps a pointer to control rather than the reference, so that detach() can later clear it.
    CvmsWindow(Cvms_ctrl& control, QWidget* parent);
    ~CvmsWindow() override;
    // Clears the back-pointer, so that after this call the window no longer refers to the control
    // and can outlive it without a dangling pointer.
    void detach() { m_control = nullptr; }

protected:
    // Qt calls this on every size change of the widget. Per the class comment, the new size is
    // forwarded to the control.
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent*) override {}

private:
    // Set from the constructor's reference and null after detach(); it does not own the control.
    Cvms_ctrl* m_control;
};

// Reference counting comes from the private RefCounted base. AddRef and Release forward to it, and
// the friend declaration below lets that base reach the private members. The engine's threads
// reach the control only through the RenderEngineOwner overrides, so the members those overrides
// read are atomics or the stream buffers.
class Cvms_ctrl final : public Inivora_ctrl,
                        public plat::IConnectionPointContainer,
                        public IControlWindow,
                        public RenderEngineOwner,
                        private plat::RefCounted<Cvms_ctrl> {
public:
    // module is the server module the object belongs to.
    explicit Cvms_ctrl(plat::ServerModule* module);
    ~Cvms_ctrl();

    // IUnknown
    HRESULT QueryInterface(plat::REFIID iid, void** object) override;
    // Forwards to the private base. Reaching zero releases the object there, not in this class.
    plat::ULONG AddRef() override { return add_ref(); }
    plat::ULONG Release() override { return release(); }
    // IDispatch
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(plat::REFIID iid, plat::OLECHAR** names, std::uint32_t count, plat::LCID,
                          plat::DISPID* ids) override;
    HRESULT Invoke(plat::DISPID member, plat::REFIID iid, plat::LCID, std::uint16_t flags,
                   plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO*,
                   std::uint32_t* arg_error) override;
    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(plat::IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(plat::REFIID iid, plat::IConnectionPoint** point) override;
    // IControlWindow
    HRESULT CreateControlWindow(void* parent_widget, I4 x, I4 y, I4 width, I4 height) override;
    // Tears down the window and, with it, the engine and its threads, while the stream buffers and
    // settings stay.
    HRESULT DestroyControlWindow() override;
    HRESULT GetControlWindow(void** widget) override;

    // Inivora_ctrl
    HRESULT zur_setsplitmode(I4 pos, I4 split_mode, I4* ret_val) override;
    HRESULT zur_getsplitmode(I4* ret_val) override;
    HRESULT zur_getselectpos(I4* ret_val) override;
    HRESULT zur_paint(I4* ret_val) override;
    HRESULT zur_setsplitchannel(I4 screen_ch, I4 site_index, I4 device_ch, I4 onoff, I4* ret_val) override;
    HRESULT zur_getfirstdrawpos(I4* ret_val) override;
    HRESULT zur_initdraganddroppos(I4* ret_val) override;
    HRESULT zur_setdecodingframelimit(I4 pos, I4 frame, I4* ret_val) override;
    HRESULT zur_screenclear(I4* ret_val) override;
    HRESULT zur_showosdalarm(I4 onoff, I4* ret_val) override;
    HRESULT zur_showosdmotion(I4 onoff, I4* ret_val) override;
    HRESULT zur_showosdsensor(I4 onoff, I4* ret_val) override;
    HRESULT zur_showosdrecord(I4 onoff, I4* ret_val) override;
    HRESULT zur_showosdchannelname(I4 onoff, I4* ret_val) override;
    HRESULT zur_showcoverimage(I4 onoff, I4* ret_val) override;
    HRESULT zur_showvideolossimage(I4 onoff, I4* ret_val) override;
    HRESULT zur_settimeformat(I4 format, I4* ret_val) override;
    HRESULT zur_getrealposition(I4 decpos, I4* ret_val) override;
    HRESULT zur_getdecposition(I4 realpos, I4* ret_val) override;
    HRESULT zur_setdisplaychannelname(I4 pos, BSTR str, I4* ret_val) override;
    HRESULT zur_setselectpos(I4 pos, I4* ret_val) override;
    HRESULT zur_initscreenposition(Address arr, I4* ret_val) override;
    HRESULT zur_capture(BSTR arr, I4 t, I4 dlsFlag, I4* ret_val) override;
    HRESULT zur_getdraganddropposition(I4 pos, I4* ret_val) override;
    HRESULT zur_getips(I4* ret_val) override;
    HRESULT zur_showosdresolution(I4 onoff, I4* ret_val) override;
    HRESULT zur_setoemlogo(I4 oem, I4* ret_val) override;
    HRESULT zur_setstreamdata(I4 pos, I4 t, I4 msec, I4 bAudio, I4 bKey, I4 size, Address data,
                              I4* ret_val) override;
    HRESULT zur_setmaxsplitmode(I4 split_mode, I4* ret_val) override;
    HRESULT zur_getsnapshot(I4 ch, Address buffer, Address width, Address height, Address bpp, I4 osd,
                            I4 time, I4 dlsFlag, I4 capacity, I4* ret_val) override;
    HRESULT zur_setvolume(I4 vol, I4* ret_val) override;
    HRESULT zur_startlocalavibackup(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, I4 fileCnt,
                                    I4* pRetVal) override;
    HRESULT zur_setlocalavibackupdata(I4 nCh, I4 tframe, I4 msec, Address pData, I4 nSize, I4 bAudio, I4 bKey,
                                      I4* pRetVal) override;
    HRESULT zur_stoplocalavibackup(I4* pRetVal) override;
    HRESULT zur_startlocalavibackup_decode(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, I4* pRetVal) override;
    HRESULT zur_useavibackupfilename(I4 enable, I4* pRetVal) override;
    HRESULT zur_usesmi(I4 enable, I4* pRetVal) override;
    HRESULT zur_setstreamdatabuffermode(I4 isDelete, I4* pRetVal) override;
    HRESULT zur_setaudioformat(I4 format, I4 sample, I4* pRetVal) override;
    HRESULT zur_showolnylogo(I4 yesno, I4* pRetVal) override;
    HRESULT GetTileAtPoint(I4 x, I4 y, I4* ret) override;
    HRESULT GetScreenChannelInfo(I4 screen, I4* ret) override;
    HRESULT SetEngineMode(I4 value, I4* ret) override;
    HRESULT Reserved50(I4 value, I4* ret) override;

    // RenderEngineOwner, called from the engine's threads.
    std::int32_t logo_choice() override { return m_logo_choice.load(); }
    int pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                         std::size_t capacity) override;
    // Hands the wait to m_streams, the per-channel buffers that live as long as the object. An
    // engine thread waiting here sleeps at most timeout before it looks at its state again.
    void wait_stream_frame(int channel, std::chrono::milliseconds timeout) override {
        m_streams.WaitStreamFrame(channel, timeout);
    }
    // m_timer may not exist, for example while no window is created. In that case the picture is
    // not counted. Otherwise each decoded picture adds one to the timer's pictures-per-second
    // figure.
    void picture_decoded() override {
        if (m_timer)
            m_timer->add_picture();
    }

    // Window handlers.
    void OnCreate(CvmsWindow& window);
    void OnDestroy();
    // Called from CvmsWindow::resizeEvent with no arguments, so the new size is read from the
    // window itself.
    void OnSize();
    // Mouse handlers: flags as MK_LBUTTON | MK_SHIFT, x and y in client coordinates.
    void OnLButtonDown(std::uint32_t flags, int x, int y);
    void OnMouseMove(std::uint32_t flags, int x, int y);
    void OnLButtonUp(std::uint32_t flags, int x, int y);
    void OnLButtonDblClk(std::uint32_t flags, int x, int y);
    // delta: the wheel's signed turn, 120 per notch.
    void OnMouseWheel(std::uint32_t flags, int delta, int x, int y);
    // Stored atomically, so a read on another thread sees either the old count or the new one,
    // never a torn value.
    void OnIps(int count) { m_ips.store(count); }
    // WM_ZUR_CAPTURE: writes the capture to path, or asks for the file when path is empty. True
    // when a file was written.
    bool OnCapture(I4 t, I4 dlsFlag, const std::u16string& path);

    // Returns null whenever no engine exists. By the header comment, that is whenever the control
    // has no window, so callers must check it.
    CRenderEngine* engine() const { return m_engine.get(); }

private:
    // Lets the CRTP base reach the private members it needs, while AddRef and Release stay the
    // only public way to change the count.
    friend class plat::RefCounted<Cvms_ctrl>;
    template <class F> HRESULT with_engine(I4* ret, F&& f);
    HRESULT store_text_flag(TextFlag flag, I4 onoff, I4* ret);
    // Takes the parameters of zur_startlocalavibackup_decode plus a decode flag. The fileCnt of
    // zur_startlocalavibackup does not pass through it.
    HRESULT start_backup(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, bool decode, I4* pRetVal);
    MouseInput mouse_input(std::uint32_t flags, int x, int y) const;
    void apply_cursor(MouseCursor cursor);

    // Holds the sinks the host advises. The click and double-click events with ids 2 and 3 are
    // fired on these sinks.
    plat::ConnectionPoint m_events;
    // Channel buffers shared between the host's calls and the engine's threads. They outlive the
    // engine, so no engine thread can wait on a destroyed buffer.
    ChannelStreams m_streams;
    // Owned here and reset with the window. The raw pointer from engine() is only valid until
    // then.
    std::unique_ptr<CRenderEngine> m_engine;
    // A QPointer becomes null by itself when the widget is deleted, for example by its parent. A
    // stale pointer therefore reads as null instead of dangling.
    QPointer<CvmsWindow> m_window;
    // Guarded the same way as m_window, since the render dialog is a QObject that Qt may delete
    // independently.
    QPointer<CDlgRender> m_render;
    // Created and destroyed with the window. picture_decoded checks it for null before use.
    std::unique_ptr<CMMTimer> m_timer;
    // Atomic, since it may be set by the host while engine threads read it.
    std::atomic<std::int32_t> m_time_format{0};
    std::u16string m_capture_path;
    std::atomic<std::int32_t> m_ips{0};
    // Read by logo_choice() on the engine's threads while the host may change it, hence the
    // atomic.
    std::atomic<std::int32_t> m_logo_choice{0};
    ControlAudio m_audio;
    // A plain int, so unlike the atomics above it is meant to be touched only from the host's
    // calls.
    std::int32_t m_backup_name_flag = 0;
    // The running AVI backup job, if any. It is null when no backup is in progress.
    std::unique_ptr<CAvimaker> m_backup;
    // Shared with the backup job, whose writers post from their threads.
    std::shared_ptr<ControlMessageTarget> m_messages = std::make_shared<ControlMessageTarget>();
    // Used when OnCapture gets an empty path, to ask for the file name. The default is the Qt
    // dialog, held through the CaptureSaveDialog interface.
    std::unique_ptr<CaptureSaveDialog> m_save_dialog = std::make_unique<QtCaptureSaveDialog>();
};

// DllGetClassObject of the control class.
HRESULT get_control_class_object(plat::REFCLSID clsid, plat::REFIID iid, void** object);

} // namespace nivora
