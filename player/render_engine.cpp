/*
 * Composes the decoded pictures of up to four tiles onto one set of buffers per screen, and hands
 * the first screen's back buffer to the window. One DecodeThread per tile stores pictures in that
 * tile's FrameStore and signals the render event. The render thread waits on the quit, init,
 * release, refresh and render events, and under m_engine_lock it builds or frees the devices and
 * runs Present. Layout, views and tile infos are shared with callers on other threads under
 * m_layout_lock. Setters change them and signal a refresh, so the next pass redraws the whole
 * layout.
 */
#include "player/render_engine.h"

#include "pictures.h"
#include "platform/folders/held_folder.h"
#include "player/threads_at_exit.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pthread.h>

namespace nivora {

namespace {

// kGrey fills a fully refreshed composition behind the tile logos, and kRed marks selected
// positions. Every stored picture must fit the kVideoWidth by kVideoHeight video surface. The two
// ids select the built-in logo bitmaps loaded in the constructor.
constexpr QRgb kGrey = 0xFF6E6E6E;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlack = 0xFF000000;
constexpr int kVideoWidth = 1920;
constexpr int kVideoHeight = 1088;
constexpr int kLogoSmallId = 203;
constexpr int kLogoId = 209;
// Far more than any logo bitmap of the screen's size.
constexpr std::uint64_t kMaxLogoBytes = 64 * 1024 * 1024;

QRect to_qrect(const TileRectangle& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// Gives the QImage format of the video surface for the probed surface kind, so that stored rows
// can be read in that format. Every other kind, X8R8G8B8 included, becomes 32-bit RGB.
QImage::Format image_format(SurfaceKind kind) {
    switch (kind) {
    case SurfaceKind::R5G6B5:
        return QImage::Format_RGB16;
    case SurfaceKind::R8G8B8:
        return QImage::Format_BGR888; // xvidcore's BGR: blue, green, red bytes
    default:
        return QImage::Format_RGB32;
    }
}

// Each byte is passed to std::tolower as unsigned char, because a negative char value is undefined
// for tolower.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// Returns the path of a regular file in folder whose name equals name when case is ignored. It
// returns an empty string when nothing matches or the folder cannot be read. When several names
// match, such as LOGO_1.BMP and logo_1.bmp, the paths are sorted and the smallest wins, so the
// result does not depend on directory order.
std::string find_file_no_case(const std::string& folder, const std::string& name) {
    std::error_code ec;
    std::vector<std::filesystem::path> hits;
    const std::string want = lower(name);
    // The loop advances with increment(ec) rather than ++, so a read error ends the scan with the
    // matches found so far instead of throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == want && it->is_regular_file(ec))
            hits.push_back(it->path());
    }
    if (hits.empty())
        return {};
    std::sort(hits.begin(), hits.end());
    return hits.front().string();
}

CRenderEngine::CRenderEngine(RenderTarget& window, RenderEngineOwner* owner)
    : CRenderEngine(window, owner, Options{}) {}

// The stores are created before any decode thread starts, because those threads write their
// pictures into them. All text flags start on. The two built-in logos are scaled and converted
// once here, so that load_logo can return them without further work.
CRenderEngine::CRenderEngine(RenderTarget& window, RenderEngineOwner* owner, Options options)
    : m_window(window), m_owner(owner), m_options(options), m_back_buffer(options.screen_size) {
    for (int t = 0; t < kTileCount; ++t)
        m_stores[static_cast<std::size_t>(t)] = std::make_unique<FrameStore>();
    for (auto& f : m_text_flags)
        f.store(1);
    // Our own pictures stand for the resource bitmaps; drawn here once, on the creating thread.
    m_logo_203 = pictures::load_bitmap(kLogoSmallId).scaled(480, 350).convertToFormat(QImage::Format_RGB32);
    m_logo_209 = pictures::load_bitmap(kLogoId).scaled(960, 540).convertToFormat(QImage::Format_RGB32);
    start_render_thread();
    for (int t = 0; t < kTileCount; ++t) {
        auto& d = m_decoders[static_cast<std::size_t>(t)];
        d = std::make_unique<DecodeThread>(*this, t);
        d->start();
    }
    // The at-exit hook stops all threads if the process ends while the engine still exists.
    ThreadsAtExit::add(this, [this] { stop_threads(); });
}

// The engine is removed from ThreadsAtExit first, because the hook captures this. Devices are
// freed under m_engine_lock, the same lock the render thread holds while it uses them.
CRenderEngine::~CRenderEngine() {
    ThreadsAtExit::remove(this);
    stop_threads();
    std::lock_guard guard(m_engine_lock);
    ReleaseDevices();
}

// Decoders are stopped before the owner is cleared, so that their stream calls reach a live owner
// until they finish. After the owner is cleared, pop_stream_frame returns -1 and InitDevices falls
// back to logo choice 0.
void CRenderEngine::stop_threads() {
    // All four are told first, so that their waits run out together.
    for (auto& d : m_decoders)
        d->request_stop();
    for (auto& d : m_decoders)
        d->stop();
    m_owner.store(nullptr);
    stop_render_thread();
}

// Any running render thread is stopped first. The quit event is reset, or the new thread would
// find the old quit already set and return at once.
void CRenderEngine::start_render_thread() {
    stop_render_thread();
    m_quit_event.reset();
    m_render_thread = std::thread([this] { render_thread(); });
}

void CRenderEngine::stop_render_thread() {
    if (!m_render_thread.joinable())
        return;
    m_quit_event.set();
    m_render_thread.join();
}

void CRenderEngine::nap(int milliseconds) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The wait returns the index of the event that ended it: 0 quit, 1 init, 2 release, 3 refresh, 4
// render.
void CRenderEngine::render_thread() {
    using std::chrono::milliseconds;
    pthread_setname_np(pthread_self(), "nivora-render");
    for (;;) {
        // A time-out would only lead to waiting again, so the thread sleeps until an event comes.
        const int which = plat::wait_any(
            {&m_quit_event, &m_init_event, &m_release_event, &m_refresh_event, &m_render_event},
            plat::kInfinite);
        if (which == plat::kWaitTimeout)
            continue;
        if (which == 0)
            return;
        const std::int32_t mode = layout_copy().split_mode;
        const bool suspended = m_suspended.load() != 0;
        // While suspended, every event except quit is taken and ignored.
        if (suspended)
            continue;
        // gather_pictures returns true only when quit arrives during its wait.
        if (which == 4 && gather_pictures())
            return;
        // Sleeps happen with the lock released, so that snapshot and capture never wait on them.
        int sleep_after = 0;
        {
            std::lock_guard guard(m_engine_lock);
            switch (which) {
            case 1:
                // InitDevices returns nonzero when the window has no size or a buffer cannot be
                // made. The thread then waits a second on the quit event and signals init to
                // itself again.
                if (InitDevices() != 0) {
                    // Retried once a second until the devices can be built.
                    if (m_quit_event.wait(milliseconds(1000)))
                        return;
                    m_init_event.set();
                } else {
                    sleep_after = 100;
                }
                break;
            case 2:
                ReleaseDevices();
                break;
            case 3:
                Present(mode, 1);
                break;
            case 4:
                Present(mode, 0);
                // The 1 ms pause after each render pass limits passes to roughly a thousand per
                // second.
                sleep_after = 1;
                break;
            default:
                break;
            }
        }
        if (sleep_after > 0 && m_quit_event.wait(milliseconds(sleep_after)))
            return;
    }
}

// Holds a render pass back by up to gather_wait, so that tiles due for a picture can show it in
// the same pass. It returns false to render now and true when quit arrives. For example, with a 40
// ms wait, tile A has a fresh picture and tile B was last shown 100 ms ago with nothing new. The
// thread then waits for the next render event or the deadline and checks again. Had B been shown
// 10 ms ago, the pass would run at once.
bool CRenderEngine::gather_pictures() {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + m_options.gather_wait;
    for (;;) {
        const SplitLayout layout = layout_copy();
        if (only_logo() != 0)
            return false;
        // A new picture to show, and tiles whose picture of this moment is still to come: they
        // have had a picture, have no new one, and were last shown longer ago than the wait (a
        // tile shown just now has had its picture of this moment already).
        const auto now = steady_clock::now();
        bool any_fresh = false;
        bool waiting = false;
        const int positions = std::min<std::int32_t>(layout.split_mode, kTileCount);
        for (int b = 0; b < positions; ++b) {
            const int t = layout.tile_at_position(b);
            if (t < 0 || !layout.bindings[static_cast<std::size_t>(t)].bound())
                continue;
            const int source = std::clamp<std::int32_t>(
                layout.bindings[static_cast<std::size_t>(t)].source_tile, 0, kTileCount - 1);
            m_stores[static_cast<std::size_t>(source)]->access(
                [&](std::int32_t w, std::int32_t, std::int32_t, const std::uint8_t* pixels, bool& fresh) {
                    if (pixels == nullptr || w <= 0)
                        return;
                    any_fresh = any_fresh || fresh;
                    waiting = waiting || (!fresh && now - m_last_shown[static_cast<std::size_t>(source)] >
                                                        m_options.gather_wait);
                });
        }
        if (!any_fresh || !waiting || now >= deadline)
            return false;
        // The remaining time is rounded up, so 0.3 ms left waits 1 ms rather than 0, which would
        // spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (plat::wait_any({&m_quit_event, &m_render_event}, left) == 0)
            return true;
    }
}

// Choices 2 and 3 try LOGO_1.BMP and LOGO_2.BMP from the current folder. If the file is missing or
// refused, or is not a readable image, the built-in logos are used instead: choice 1 gives the 480
// by 350 one, and any other choice gives the 960 by 540 one. Choice 2 with no file therefore shows
// the larger built-in logo.
QImage CRenderEngine::load_logo(std::int32_t choice) const {
    if (choice == 2 || choice == 3) {
        // The current folder held, and the file opened through it and judged there: a plain file,
        // not a link, the user's or root's, closed to others' writes, of a picture's size.
        const plat::HeldFolder here = plat::HeldFolder::current();
        const std::optional<std::string> name =
            here.find_name_no_case(choice == 2 ? "LOGO_1.BMP" : "LOGO_2.BMP");
        const std::optional<std::string> bytes = name ? here.read_file(*name, kMaxLogoBytes) : std::nullopt;
        if (bytes) {
            const QImage file = QImage::fromData(QByteArray::fromStdString(*bytes));
            if (!file.isNull())
                return file.convertToFormat(QImage::Format_RGB32);
        }
    }
    return choice == 1 ? m_logo_203 : m_logo_209;
}

// The back buffer, spare and composition all take the window's size. The video surface is always
// 1920 by 1088 in the surface's format. It returns false if any image could not be allocated,
// which leaves a null QImage. The logo is copied in Source mode, so its pixels land exactly as
// they are.
bool CRenderEngine::build_adapter(int screen, const QSize& size, const QImage& logo, AdapterDevices& out) {
    out.screen = screen;
    out.back_buffer = QImage(size, QImage::Format_RGB32);
    out.spare = QImage(size, QImage::Format_RGB32);
    out.composition = QImage(size, QImage::Format_RGB32);
    const SurfaceKind kind = surface_kind();
    out.video = QImage(kVideoWidth, kVideoHeight, image_format(kind));
    out.logo = QImage(logo.size(), QImage::Format_RGB32);
    if (out.back_buffer.isNull() || out.spare.isNull() || out.composition.isNull() || out.video.isNull() ||
        out.logo.isNull())
        return false;
    out.back_buffer.fill(kBlack);
    out.composition.fill(kBlack);
    out.video.fill(Qt::black);
    {
        QPainter p(&out.logo);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, logo);
    }
    out.font1 = QFont(QStringLiteral("Arial"));
    out.font1.setPixelSize(14);
    out.font1.setWeight(QFont::DemiBold);
    out.font1.setStyleHint(QFont::SansSerif);
    out.font2 = QFont(QStringLiteral("Arial"));
    out.font2.setPixelSize(17);
    out.font2.setWeight(QFont::Black);
    out.font2.setStyleHint(QFont::SansSerif);
    return true;
}

// Returns 0 on success and 1 on failure. The old devices are released first, so a failure leaves
// none behind. With no forced surface, the probe settles on X8R8G8B8. A forced Yuy2 is never
// accepted, so then no kind is set and m_surface keeps its earlier value.
int CRenderEngine::InitDevices() {
    RenderEngineOwner* owner = m_owner.load();
    const std::int32_t choice = owner ? owner->logo_choice() : 0;
    ReleaseDevices();

    // Surface probe: the first format the display accepts. Qt has no YUY2 image, so a desktop
    // settles on X8R8G8B8 unless a test forces another.
    const SurfaceKind order[] = {SurfaceKind::Yuy2, SurfaceKind::X8R8G8B8, SurfaceKind::R5G6B5,
                                 SurfaceKind::R8G8B8};
    for (SurfaceKind k : order) {
        const bool accepted = m_options.forced_surface
                                  ? k == *m_options.forced_surface && k != SurfaceKind::Yuy2
                                  : k == SurfaceKind::X8R8G8B8;
        if (!accepted)
            continue;
        std::lock_guard guard(m_layout_lock);
        m_surface = k;
        switch (k) {
        case SurfaceKind::R5G6B5:
            m_surface_bits = 16, m_colorspace = 2048;
            break;
        case SurfaceKind::R8G8B8:
            m_surface_bits = 24, m_colorspace = 512;
            break;
        default:
            m_surface_bits = 32, m_colorspace = 64;
            break;
        }
        break;
    }

    const QSize size = m_window.target_size();
    if (size.width() <= 0 || size.height() <= 0)
        return 1;
    const QImage logo = load_logo(choice);
    // There is one set of devices, unless all_adapters is on. In that case there is one per
    // screen, and at least one.
    const int screens = all_adapters() != 0 ? std::max(1, m_window.screen_count()) : 1;
    std::vector<AdapterDevices> built;
    for (int s = 0; s < screens; ++s) {
        AdapterDevices d;
        if (!build_adapter(s, size, logo, d)) {
            ReleaseDevices();
            return 1;
        }
        built.push_back(std::move(d));
    }
    {
        std::lock_guard guard(m_layout_lock);
        m_back_buffer = size;
    }
    // m_adapters is replaced only once every screen's devices are built. Suspension is lifted and
    // a refresh is signalled, so the first pass draws the whole layout.
    m_adapters = std::move(built);
    m_suspended.store(0);
    signal_refresh();
    return 0;
}

void CRenderEngine::ReleaseDevices() {
    m_adapters.clear();
}

// copy() makes a deep copy, so the caller's image shares no pixels with the render thread's logo.
QImage CRenderEngine::logo_image() const {
    return m_adapters.empty() ? QImage() : m_adapters.front().logo.copy();
}

SurfaceKind CRenderEngine::surface_kind() const {
    std::lock_guard guard(m_layout_lock);
    return m_surface;
}

// Copies the source tile's stored picture into the first screen's video surface row by row. Unless
// always is set, only a fresh picture is taken. The fresh flag is cleared even when the picture is
// too big and dropped, so the decoder is not held up by a picture that cannot be shown. For
// example, a 704-pixel row at 4 bytes is 2816 bytes, well under a 1920-wide RGB32 line of 7680
// bytes.
bool CRenderEngine::copy_picture(int source, bool always, int& width, int& height) {
    if (m_adapters.empty())
        return false;
    QImage& video = m_adapters.front().video;
    bool copied = false;
    m_stores[static_cast<std::size_t>(source)]->access(
        [&](std::int32_t w, std::int32_t h, std::int32_t bpp, const std::uint8_t* pixels, bool& fresh) {
            if (pixels == nullptr || w <= 0 || h <= 0 || (!always && !fresh))
                return;
            fresh = false;
            const int row_bytes = w * bpp;
            if (w > video.width() || h > video.height() || row_bytes > video.bytesPerLine())
                return;
            for (int y = 0; y < h; ++y)
                std::memcpy(video.scanLine(y), pixels + static_cast<std::size_t>(y) * row_bytes,
                            static_cast<std::size_t>(row_bytes));
            width = w;
            height = h;
            copied = true;
        });
    return copied;
}

// Works like copy_picture, but scales the stored bytes straight onto painter. The bytes are
// wrapped in a QImage that does not copy them, so the drawing must finish inside the access
// callback.
bool CRenderEngine::draw_stored_picture(int source, bool always, QPainter& painter, const QRect& target,
                                        int& width, int& height) {
    if (m_adapters.empty())
        return false;
    const QImage& video = m_adapters.front().video;
    bool drawn = false;
    m_stores[static_cast<std::size_t>(source)]->access(
        [&](std::int32_t w, std::int32_t h, std::int32_t bpp, const std::uint8_t* pixels, bool& fresh) {
            if (pixels == nullptr || w <= 0 || h <= 0 || (!always && !fresh))
                return;
            fresh = false;
            const int row_bytes = w * bpp;
            // The same limits as a copy into the video surface, read in the video surface's format.
            if (w > video.width() || h > video.height() || row_bytes > video.bytesPerLine())
                return;
            const QImage view(pixels, w, h, row_bytes, video.format());
            painter.drawImage(target, view, QRect(0, 0, w, h));
            width = w;
            height = h;
            drawn = true;
        });
    return drawn;
}

// count is the split mode. refresh 1 redraws everything (grey, red selection, logos and every
// picture), while 0 draws only fresh pictures over the kept composition. Returns -1 when there are
// no devices.
int CRenderEngine::Present(std::int32_t count, std::int32_t refresh) {
    if (m_adapters.empty())
        return -1;
    const SplitLayout layout = layout_copy();
    const bool all = all_adapters() != 0;
    const int records = all ? static_cast<int>(m_adapters.size()) : 1;

    // In logo-only mode, every screen shows its logo scaled to the full buffer and is presented.
    // The fresh picture of the first binding's source is still taken, unless this is a refresh.
    if (only_logo() != 0) {
        if (refresh != 1) {
            // Take the fresh picture so that the decode thread goes on.
            const int source = layout.bindings[0].source_tile;
            m_stores[static_cast<std::size_t>(source)]->access([](std::int32_t, std::int32_t, std::int32_t,
                                                                  const std::uint8_t*,
                                                                  bool& fresh) { fresh = false; });
        }
        for (int a = 0; a < records; ++a) {
            auto& d = m_adapters[static_cast<std::size_t>(a)];
            {
                QPainter p(&d.composition);
                p.drawImage(d.composition.rect(), d.logo);
            }
            std::swap(d.back_buffer, d.spare);
            {
                QPainter p(&d.back_buffer);
                p.drawImage(d.back_buffer.rect(), d.composition);
            }
            m_window.present_image(d.back_buffer);
        }
        return 0;
    }

    // taken marks the sources already used in this pass. A later tile bound to the same source
    // then draws it even though it is no longer fresh.
    const QSize bb = m_adapters.front().back_buffer.size();
    // A picture is taken from its source tile once per pass; tiles that show the same source
    // draw it again from the store.
    std::array<bool, kTileCount> taken{};
    for (int a = 0; a < records; ++a) {
        auto& d = m_adapters[static_cast<std::size_t>(a)];
        QPainter p(&d.composition);
        if (refresh == 1) {
            d.composition.fill(kGrey);
            for (int i = 0; i < count; ++i) {
                if (m_options.yield_sleeps && i > 0 && i % 8 == 0)
                    nap(1);
                const TileRectangle r = TileRect(i, count, bb.width(), bb.height());
                if (layout.position_selected(i))
                    p.fillRect(to_qrect(r), QColor::fromRgb(kRed));
                p.drawImage(to_qrect(r.shrunk(2)), d.logo);
            }
        }
        // Positions beyond the four tiles have no tile: they keep the grey and the logo.
        const int positions = std::min<std::int32_t>(count, kTileCount);
        for (int b = 0; b < positions; ++b) {
            const int t = layout.tile_at_position(b);
            if (t < 0)
                continue;
            const auto& binding = layout.bindings[static_cast<std::size_t>(t)];
            int width = 0;
            int height = 0;
            // Only the first screen takes pictures from the stores. Later screens reuse its video
            // surface and the picture sizes recorded in m_views.
            if (a == 0) {
                if (m_options.yield_sleeps && b % 2 == 0)
                    nap(1);
                if (!binding.bound())
                    continue;
                const int source = std::clamp<std::int32_t>(binding.source_tile, 0, kTileCount - 1);
                {
                    std::lock_guard guard(m_layout_lock);
                    // A tile that is not primary copies its source's covert flags, so the notice
                    // follows the stream it shows.
                    if (binding.primary == 0) {
                        auto& mine = m_infos[static_cast<std::size_t>(t)];
                        const auto& theirs = m_infos[static_cast<std::size_t>(source)];
                        mine.covert_exemption = theirs.covert_exemption;
                        mine.covert = theirs.covert;
                    }
                }
                const bool always = refresh == 1 || taken[static_cast<std::size_t>(source)];
                if (count != 1 && records == 1) {
                    // A tile of a split view on one screen is scaled straight out of the store:
                    // the video surface is only needed by the single view's overview and by the
                    // later screens, and copying every picture into it costs more than drawing.
                    const QRect target = to_qrect(TileRect(b, count, bb.width(), bb.height()).shrunk(2));
                    if (!draw_stored_picture(source, always, p, target, width, height))
                        continue;
                    taken[static_cast<std::size_t>(source)] = true;
                    m_last_shown[static_cast<std::size_t>(source)] = std::chrono::steady_clock::now();
                    std::lock_guard guard(m_layout_lock);
                    m_views[static_cast<std::size_t>(t)].picture = {0, 0, width, height};
                    continue;
                }
                if (!copy_picture(source, always, width, height))
                    continue;
                taken[static_cast<std::size_t>(source)] = true;
                m_last_shown[static_cast<std::size_t>(source)] = std::chrono::steady_clock::now();
            } else {
                if (!binding.bound())
                    continue;
                const TileView v = tile_view(t);
                width = v.picture.width();
                height = v.picture.height();
                if (width <= 0 || height <= 0)
                    continue;
                // Later screens draw from the first screen's video surface.
                d.video = m_adapters.front().video;
            }
            TileRectangle zoom;
            {
                std::lock_guard guard(m_layout_lock);
                auto& view = m_views[static_cast<std::size_t>(t)];
                view.picture = {0, 0, width, height};
                // An empty zoom shows the whole picture. In the single view, the zoom region is
                // stretched over the whole composition.
                zoom = view.zoom.empty() ? view.picture : view.zoom;
            }
            if (count == 1)
                p.drawImage(d.composition.rect(), d.video, to_qrect(zoom));
            else
                p.drawImage(to_qrect(TileRect(b, count, bb.width(), bb.height()).shrunk(2)), d.video,
                            QRect(0, 0, width, height));
        }
        p.end();
        // The composition carries over between passes, and a pass without refresh redraws only
        // tiles with fresh pictures. Text is therefore drawn on the back buffer after copying,
        // never on the composition, where it would pile up.
        std::swap(d.back_buffer, d.spare);
        QPainter back(&d.back_buffer);
        back.drawImage(d.back_buffer.rect(), d.composition);
        if (count == 1) {
            back.end();
            draw_zoom_overview(d, layout.tile_at_position(0));
        }
    }
    // Text is drawn on every screen's back buffer, but only the first screen's buffer goes to the
    // window.
    for (int a = 0; a < records; ++a) {
        auto& d = m_adapters[static_cast<std::size_t>(a)];
        DrawText(d);
        if (a == 0)
            m_window.present_image(d.back_buffer);
    }
    return 0;
}

// Returns 1 when the store held a picture it emptied, and 0 for a tile out of range or an empty
// store.
int CRenderEngine::ClearTileStore(int tile) {
    if (tile < 0 || tile >= kTileCount)
        return 0;
    int cleared = 0;
    m_stores[static_cast<std::size_t>(tile)]->access(
        [&](std::int32_t& w, std::int32_t& h, std::int32_t& bpp, const std::uint8_t* pixels, bool& fresh) {
            if (pixels == nullptr)
                return;
            w = h = bpp = 0;
            // An emptied store has nothing to take; a fresh flag left set would stall the decoder.
            fresh = false;
            cleared = 1;
        });
    return cleared;
}

void CRenderEngine::ResetTileInfo(int tile) {
    if (tile < 0 || tile >= kTileCount)
        return;
    std::lock_guard guard(m_layout_lock);
    auto& info = m_infos[static_cast<std::size_t>(tile)];
    info.covert = 0;
    std::fill(info.name.begin(), info.name.begin() + 20, u'\0');
    m_views[static_cast<std::size_t>(tile)].picture = {};
}

// Returns -1 without an owner or when the layout refuses the mode. Leaving the single view clears
// zoom use, and the first tile's zoom goes back to its whole picture.
std::int32_t CRenderEngine::SetSplitMode(std::int32_t pos, std::int32_t mode) {
    if (!has_owner())
        return -1;
    {
        std::lock_guard guard(m_layout_lock);
        if (m_layout.set_split_mode(pos, mode) != 1)
            return -1;
        if (mode != 1)
            m_zoom_used = 0;
        auto& v = m_views[static_cast<std::size_t>(m_layout.first_tile)];
        v.zoom = v.picture;
        m_zoom_level = 0;
    }
    signal_refresh();
    return 1;
}

std::int32_t CRenderEngine::ResetPositionMaps() {
    {
        std::lock_guard guard(m_layout_lock);
        m_layout.reset_position_maps();
    }
    signal_refresh();
    return 0;
}

// After the layout change, the name, covert flag, picture size and stored picture of that screen
// position are cleared, so nothing of the old binding shows.
std::int32_t CRenderEngine::bind_tile(std::int32_t screen, std::int32_t stream, std::int32_t device,
                                      std::int32_t onoff) {
    {
        std::lock_guard guard(m_layout_lock);
        if (m_layout.bind_tile(screen, stream, device, onoff) != 0)
            return -1;
    }
    ResetTileInfo(screen);
    ClearTileStore(screen);
    return 0;
}

// If the current mode is above the new maximum, the previous mode is lowered too. The switch then
// goes through SetSplitMode after the lock is released, since SetSplitMode takes the same lock.
void CRenderEngine::set_max_split_mode(std::int32_t mode) {
    bool switched = false;
    {
        std::lock_guard guard(m_layout_lock);
        m_layout.max_split_mode = mode;
        switched = m_layout.split_mode > mode;
        if (switched)
            m_layout.previous_split_mode = mode;
    }
    if (switched)
        SetSplitMode(0, mode);
}

// The layout returns a negative value for a refused position and 1 when the selection changed.
// Only a change triggers a refresh.
std::int32_t CRenderEngine::set_select_pos(std::int32_t pos) {
    std::int32_t r = 0;
    {
        std::lock_guard guard(m_layout_lock);
        r = m_layout.set_select_pos(pos);
    }
    if (r < 0)
        return -1;
    if (r == 1)
        signal_refresh();
    return 0;
}

std::int32_t CRenderEngine::set_frame_limit(std::int32_t tile, std::int32_t frames) {
    // The unsigned cast turns a negative tile into a huge value, so one comparison rejects both
    // ends of the range.
    if (frames < 1 || frames > kMaxFrameLimit || static_cast<std::uint32_t>(tile) >= kTileCount)
        return -1;
    std::lock_guard guard(m_layout_lock);
    m_infos[static_cast<std::size_t>(tile)].frame_limit = frames;
    return 0;
}

std::int32_t CRenderEngine::set_display_name(std::int32_t tile, std::u16string_view name) {
    if (static_cast<std::uint32_t>(tile) >= kTileCount)
        return -1;
    std::lock_guard guard(m_layout_lock);
    auto& n = m_infos[static_cast<std::size_t>(tile)].name;
    n.fill(u'\0');
    // Longer names are cut so that one slot always stays zero, because display_name and DrawText
    // read up to that terminator.
    const std::size_t used = std::min<std::size_t>(name.size(), n.size() - 1);
    std::copy_n(name.begin(), used, n.begin());
    return 0;
}

std::u16string CRenderEngine::display_name(std::int32_t tile) const {
    if (static_cast<std::uint32_t>(tile) >= kTileCount)
        return {};
    std::lock_guard guard(m_layout_lock);
    const auto& n = m_infos[static_cast<std::size_t>(tile)].name;
    return std::u16string(n.data());
}

TileView CRenderEngine::tile_view(std::int32_t tile) const {
    if (static_cast<std::uint32_t>(tile) >= kTileCount)
        return {};
    std::lock_guard guard(m_layout_lock);
    return m_views[static_cast<std::size_t>(tile)];
}

// at() throws for a tile out of range, unlike the setters, which return -1.
TileBinding CRenderEngine::tile_binding(int tile) {
    std::lock_guard guard(m_layout_lock);
    const auto& b = m_layout.bindings.at(static_cast<std::size_t>(tile));
    TileBinding out;
    out.stream_channel = b.stream_channel;
    out.device_channel = b.device_channel;
    out.source_tile = b.source_tile;
    out.primary = b.primary != 0;
    return out;
}

std::int32_t CRenderEngine::frame_limit(int tile) {
    std::lock_guard guard(m_layout_lock);
    return m_infos.at(static_cast<std::size_t>(tile)).frame_limit;
}

std::int32_t CRenderEngine::max_split_mode() {
    std::lock_guard guard(m_layout_lock);
    return m_layout.max_split_mode;
}

int CRenderEngine::pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                                    std::size_t capacity) {
    RenderEngineOwner* owner = m_owner.load();
    return owner ? owner->pop_stream_frame(channel, header, payload, capacity) : -1;
}

// Without an owner, it sleeps at most 1 ms, so the decode loop keeps checking its stop request.
void CRenderEngine::wait_stream_frame(int channel, std::chrono::milliseconds timeout) {
    if (RenderEngineOwner* owner = m_owner.load())
        owner->wait_stream_frame(channel, timeout);
    else
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
}

SurfaceFormat CRenderEngine::surface_format() {
    std::lock_guard guard(m_layout_lock);
    SurfaceFormat f;
    f.bits_per_pixel = m_surface_bits;
    f.xvid_colorspace = m_colorspace;
    return f;
}

// A new picture size resets the tile's zoom to the whole picture and drops the zoom level.
void CRenderEngine::picture_size_changed(int tile, int width, int height) {
    std::lock_guard guard(m_layout_lock);
    m_views.at(static_cast<std::size_t>(tile)).zoom = {0, 0, width, height};
    m_zoom_level = 0;
}

void CRenderEngine::picture_decoded() {
    if (RenderEngineOwner* owner = m_owner.load())
        owner->picture_decoded();
}

// Each stored picture signals a render event, which wakes the render thread or ends a
// gather_pictures wait early.
void CRenderEngine::picture_stored(int) {
    signal_render();
}

} // namespace nivora
