// The display half of the player control: four decode threads, one render thread, the tile
// layout and the surfaces the tiles are composed on. Surfaces are QImages drawn with QPainter on
// the render thread; the finished back buffer is handed to the render window, which shows it on
// the GUI thread.
#pragma once

#include "platform/sync/event.h"
#include "player/channel_stream_buffer.h"
#include "player/decode_thread.h"
#include "player/frame_store.h"
#include "player/split_layout.h"
#include "player/tile_mouse.h"
#include "player/tile_rect.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSize>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nivora {

// What the engine asks of the control that created it. Called from the engine's threads.
class RenderEngineOwner {
public:
    virtual std::int32_t logo_choice() = 0;
    virtual int pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                                 std::size_t capacity) = 0;
    virtual void picture_decoded() = 0;
    // Waits until a frame may be queued on channel, at most timeout (default: a one-millisecond nap).
    virtual void wait_stream_frame(int channel, std::chrono::milliseconds timeout) {
        (void)channel;
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
    }

protected:
    ~RenderEngineOwner() = default;
};

// The window the engine presents into. Called from the render thread, so an implementation
// touches no widget here: it keeps what it is given and repaints on its own thread.
class RenderTarget {
public:
    // The client size the back buffer takes.
    virtual QSize target_size() const = 0;
    // Display screens in use; one device record is made per screen when all screens are asked for.
    virtual int screen_count() const = 0;
    virtual void present_image(const QImage& back_buffer) = 0;

protected:
    ~RenderTarget() = default;
};

// The Direct3D formats the surface probe knows, in its order of preference.
enum class SurfaceKind { Yuy2, X8R8G8B8, R5G6B5, R8G8B8 };

struct TileInfo {
    std::int32_t covert_exemption = 0;
    std::int32_t covert = 0;
    std::array<char16_t, 40> name{};           // at most 39 used
    std::int32_t frame_limit = kMaxFrameLimit; // 1..kMaxFrameLimit
};

// One record per display screen in use.
struct AdapterDevices {
    int screen = 0;
    QImage back_buffer;
    // The buffer before the last one: the window still holds the last, so the next pass draws here
    // instead of copying the shared one.
    QImage spare;
    QImage composition;
    QImage video;
    QImage logo;
    QFont font1;
    QFont font2;
};

// The eight text flags in their order.
enum TextFlag {
    kAlarm,
    kMotion,
    kSensor,
    kRecord,
    kChannelName,
    kCover,
    kVideoLoss,
    kResolution,
    kTextFlagCount
};

class CRenderEngine final : public DecodeOwner {
public:
    struct Options {
        // Test hook: the only format the surface probe accepts (unset: X8R8G8B8, as on a desktop).
        std::optional<SurfaceKind> forced_surface;
        // The short sleeps that give the decode threads the processor while drawing.
        bool yield_sleeps = true;
        // The initial back-buffer size (the screen size); the window's size replaces it.
        QSize screen_size{1920, 1080};
        // Longest a render waits for the pictures the other shown tiles are about to store.
        std::chrono::milliseconds gather_wait{10};
    };

    CRenderEngine(RenderTarget& window, RenderEngineOwner* owner);
    CRenderEngine(RenderTarget& window, RenderEngineOwner* owner, Options options);
    ~CRenderEngine();
    CRenderEngine(const CRenderEngine&) = delete;
    CRenderEngine& operator=(const CRenderEngine&) = delete;

    // The render thread's events.
    void signal_init_devices() { m_init_event.set(); }
    void signal_refresh() { m_refresh_event.set(); }
    void signal_render() { m_render_event.set(); }

    // 1 switched, -1 refused (no owner, above the maximum, not a layout).
    std::int32_t SetSplitMode(std::int32_t pos, std::int32_t mode);
    std::int32_t ResetPositionMaps();
    static TileRectangle TileRect(std::int32_t position, std::int32_t mode, std::int32_t width,
                                  std::int32_t height) {
        return nivora::TileRect(position, mode, width, height);
    }
    // Run by the render thread under the engine lock; a caller from elsewhere takes engine_lock().
    int InitDevices();
    void ReleaseDevices();
    // count is the split mode; refresh 1 redraws everything. 0 presented, -1 no devices.
    int Present(std::int32_t count, std::int32_t refresh);
    int ClearTileStore(int tile);
    void ResetTileInfo(int tile);

    // The layout and tile records, read and written under the layout lock, which is held only for
    // the moment of the change (never while drawing).
    template <class F> auto with_layout(F&& f) {
        std::lock_guard guard(m_layout_lock);
        return f(m_layout, m_views, m_infos);
    }
    SplitLayout layout_copy() const {
        std::lock_guard guard(m_layout_lock);
        return m_layout;
    }
    // zur_setsplitchannel: 0 done, -1 out of range.
    std::int32_t bind_tile(std::int32_t screen, std::int32_t stream, std::int32_t device, std::int32_t onoff);
    // zur_setmaxsplitmode.
    void set_max_split_mode(std::int32_t mode);
    // zur_setselectpos: -1 out of range, otherwise 0 (a change redraws).
    std::int32_t set_select_pos(std::int32_t pos);
    std::int32_t set_frame_limit(std::int32_t tile, std::int32_t frames);
    std::int32_t set_display_name(std::int32_t tile, std::u16string_view name);
    std::u16string display_name(std::int32_t tile) const;
    TileView tile_view(std::int32_t tile) const;

    void set_text_flag(TextFlag flag, std::int32_t value) { m_text_flags[flag].store(value); }
    std::int32_t text_flag(TextFlag flag) const { return m_text_flags[flag].load(); }
    void set_only_logo(std::int32_t value) { m_only_logo.store(value); }
    std::int32_t only_logo() const { return m_only_logo.load(); }
    void set_all_adapters(std::int32_t value) { m_all_adapters.store(value); }
    std::int32_t all_adapters() const { return m_all_adapters.load(); }
    void set_volume(std::int32_t value) { m_volume.store(value); }
    std::int32_t volume() const { return m_volume.load(); }
    bool has_owner() const { return m_owner.load() != nullptr; }

    std::mutex& engine_lock() { return m_engine_lock; }
    SurfaceKind surface_kind() const;
    // The logo as loaded by the last device build (a copy; empty before).
    QImage logo_image() const;

    // On-screen text (osd_text.cpp): the channel names, the covert notice and the picture sizes
    // on the adapter's back buffer, drawn by Present after the pictures.
    void DrawText(AdapterDevices& adapter);
    // The date and time of t in style `format` along the bottom 15 rows of surface, in yellow.
    static void DrawTimestamp(QImage& surface, std::uint32_t t, std::int32_t dlsFlag, std::int32_t format);
    // zur_getsnapshot (snapshot.cpp), under the engine lock: the picture as shown, stamped when time
    // or dlsFlag is non-zero, copied bottom-up into buffer. 0 done; -1 when there is no picture or
    // it does not fit capacity, and then nothing is written. no_back_buffer reports the case the
    // control answers with S_FALSE.
    std::int32_t Snapshot(std::uint8_t* buffer, std::size_t capacity, std::int32_t* width,
                          std::int32_t* height, std::int32_t* bpp, std::int32_t time, std::int32_t dlsFlag,
                          std::int32_t format, bool& no_back_buffer);
    // The picture of a capture, under the engine lock: in single view the selected tile's picture at
    // its own size (its zoomed part when zoomed), otherwise the screen; stamped when asked. Null
    // when there is nothing to capture.
    QImage CapturePicture(bool stamp, std::uint32_t t, std::int32_t dlsFlag, std::int32_t format);

    // The mouse (selection, tile drag and drop, digital zoom), on the control window's thread. The
    // render window's size and the time are filled in here.
    // The tile under a point of the render window, -1 when none.
    std::int32_t HitTest(std::int32_t x, std::int32_t y) const;
    MouseOutcome mouse_press(MouseInput in);
    MouseOutcome mouse_move(MouseInput in);
    MouseOutcome mouse_release(MouseInput in);
    void mouse_double_click(MouseInput in);
    MouseOutcome mouse_wheel(std::int32_t delta);
    // The rubber band and the overview's frame on a back buffer (single view; render thread).
    void DrawZoomFrames(QImage& back_buffer);
    std::int32_t zoom_level() const;
    std::int32_t zoom_used() const;

    // DecodeOwner: called from the decode threads.
    TileBinding tile_binding(int tile) override;
    std::int32_t frame_limit(int tile) override;
    std::int32_t max_split_mode() override;
    bool has_control() override { return has_owner(); }
    int pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                         std::size_t capacity) override;
    void wait_stream_frame(int channel, std::chrono::milliseconds timeout) override;
    FrameStore& frame_store(int tile) override { return *m_stores.at(static_cast<std::size_t>(tile)); }
    SurfaceFormat surface_format() override;
    void picture_size_changed(int tile, int width, int height) override;
    void picture_decoded() override;
    void picture_stored(int tile) override;

private:
    void render_thread();
    // Before a plain render: a present costs as much for one new picture as for four, so the
    // pictures the other shown tiles are about to store for the same moment are waited for, at
    // most the options' gather_wait. True when the quit event came meanwhile.
    bool gather_pictures();
    void start_render_thread();
    void stop_render_thread();
    // Stops the decode threads and then the render thread; the destructor, or exit() meanwhile.
    void stop_threads();
    QImage load_logo(std::int32_t choice) const;
    bool build_adapter(int screen, const QSize& size, const QImage& logo, AdapterDevices& out);
    // Copies the picture of tile `source` into the video surface. False when it has none (or, on
    // an incremental pass, no new one).
    bool copy_picture(int source, bool always, int& width, int& height);
    // Scales the picture of tile `source` straight from its store into target, under the store's
    // lock. False when it has none (or, on an incremental pass, no new one).
    bool draw_stored_picture(int source, bool always, QPainter& painter, const QRect& target, int& width,
                             int& height);
    void nap(int milliseconds) const;
    // A copy of the picture in tile source's store (null when it has none).
    QImage stored_picture(int source);
    // The overview of the shown tile in the lower left corner while the mouse moved lately.
    void draw_zoom_overview(AdapterDevices& d, std::int32_t tile);
    TileMouse::Model mouse_model();

    RenderTarget& m_window;
    std::atomic<RenderEngineOwner*> m_owner;
    const Options m_options;

    mutable std::mutex m_layout_lock;
    SplitLayout m_layout;
    std::array<TileView, kTileCount> m_views{};
    std::array<TileInfo, kTileCount> m_infos{};
    std::int32_t m_zoom_level = 0;
    std::int32_t m_zoom_used = 0;
    TileMouse m_mouse;
    SurfaceKind m_surface = SurfaceKind::X8R8G8B8;
    int m_surface_bits = 32;
    int m_colorspace = 64;
    QSize m_back_buffer;

    std::array<std::unique_ptr<FrameStore>, kTileCount> m_stores;
    // When the render thread last drew each tile's picture (render thread only).
    std::array<std::chrono::steady_clock::time_point, kTileCount> m_last_shown{};
    std::array<std::unique_ptr<DecodeThread>, kTileCount> m_decoders;

    std::mutex m_engine_lock;
    std::vector<AdapterDevices> m_adapters; // under the engine lock
    QImage m_logo_203;
    QImage m_logo_209;

    plat::Event m_quit_event{plat::Event::Reset::manual};
    plat::Event m_init_event{plat::Event::Reset::automatic};
    plat::Event m_release_event{plat::Event::Reset::automatic};
    plat::Event m_refresh_event{plat::Event::Reset::automatic};
    plat::Event m_render_event{plat::Event::Reset::automatic};
    std::thread m_render_thread;

    std::array<std::atomic<std::int32_t>, kTextFlagCount> m_text_flags;
    std::atomic<std::int32_t> m_suspended{0};
    std::atomic<std::int32_t> m_all_adapters{0};
    std::atomic<std::int32_t> m_only_logo{0};
    std::atomic<std::int32_t> m_volume{15};
};

// The file logo looked up in a folder without regard to the case of its name ("LOGO_1.BMP" finds
// "LOGO_1.bmp"); the first match in sorted order, empty when there is none.
std::string find_file_no_case(const std::string& folder, const std::string& name);

} // namespace nivora
