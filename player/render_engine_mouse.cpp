// CRenderEngine's side of the mouse: the handlers keep their state under the layout lock (the
// render thread reads it at its next pass), and the render thread draws the zoom overview and
// frames in single view.
#include "player/render_engine.h"

#include <QPainter>
#include <QPen>

#include <chrono>

namespace nivora {

namespace {

// Opaque red shared by the rubber band and the overview frame outlines.
constexpr QRgb kFrameColour = 0xFFED1C24; // RGB(237, 28, 36)

// Uses the steady clock, so the times handed to TileMouse are unaffected by wall-clock changes;
// only differences between them carry meaning.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ZoomSize zoom_size(const QSize& s) {
    return {s.width(), s.height()};
}

QRect to_qrect(const TileRectangle& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// A rectangle outline inside r, the pen's width drawn inwards from the edges.
void outline(QPainter& p, const TileRectangle& r, int pen_width) {
    if (r.empty())
        return;
    QPen pen{QColor::fromRgb(kFrameColour)};
    pen.setWidth(pen_width);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // QPainter centres a stroke on the path, so moving in by half the pen and shrinking by a whole
    // pen keeps the stroke inside r: a 100-wide r with pen 4 gives a path at 2 with width 96, and
    // the stroke covers 0..100.
    const double half = pen_width / 2.0;
    p.drawRect(QRectF(r.left + half, r.top + half, r.width() - pen_width, r.height() - pen_width));
}

} // namespace

// Bundles the layout, views and zoom counters for a TileMouse handler; every caller holds
// m_layout_lock across this call and the handler that consumes it.
TileMouse::Model CRenderEngine::mouse_model() {
    return {m_layout, m_views, m_zoom_level, m_zoom_used};
}

std::int32_t CRenderEngine::HitTest(std::int32_t x, std::int32_t y) const {
    // The window's size is read before the layout lock is taken, so the target is never called
    // with that lock held.
    const ZoomSize area = zoom_size(m_window.target_size());
    std::lock_guard guard(m_layout_lock);
    return hit_test(m_layout, area, {x, y});
}

MouseOutcome CRenderEngine::mouse_press(MouseInput in) {
    // Each handler stamps the render size and time, runs TileMouse under the layout lock, then
    // signals a refresh only after releasing it; the render thread picks up the new state at its
    // next pass.
    in.render = zoom_size(m_window.target_size());
    in.now_ms = now_ms();
    MouseOutcome out;
    {
        std::lock_guard guard(m_layout_lock);
        out = m_mouse.press(mouse_model(), in);
    }
    if (out.refresh)
        signal_refresh();
    return out;
}

MouseOutcome CRenderEngine::mouse_move(MouseInput in) {
    in.render = zoom_size(m_window.target_size());
    in.now_ms = now_ms();
    MouseOutcome out;
    {
        std::lock_guard guard(m_layout_lock);
        out = m_mouse.move(mouse_model(), in);
    }
    if (out.refresh)
        signal_refresh();
    return out;
}

MouseOutcome CRenderEngine::mouse_release(MouseInput in) {
    in.render = zoom_size(m_window.target_size());
    in.now_ms = now_ms();
    MouseOutcome out;
    {
        std::lock_guard guard(m_layout_lock);
        out = m_mouse.release(mouse_model(), in);
    }
    if (out.refresh)
        signal_refresh();
    return out;
}

void CRenderEngine::mouse_double_click(MouseInput in) {
    in.render = zoom_size(m_window.target_size());
    in.now_ms = now_ms();
    SplitSwitch to;
    {
        std::lock_guard guard(m_layout_lock);
        to = m_mouse.double_click(mouse_model(), in);
    }
    // Runs after the layout lock is released, and its 1 or -1 result is dropped, so a refused
    // switch changes nothing.
    SetSplitMode(to.pos, to.mode);
}

// Unlike the other handlers, the wheel takes no render size or time.
MouseOutcome CRenderEngine::mouse_wheel(std::int32_t delta) {
    MouseOutcome out;
    {
        std::lock_guard guard(m_layout_lock);
        out = m_mouse.wheel(mouse_model(), delta);
    }
    if (out.refresh)
        signal_refresh();
    return out;
}

std::int32_t CRenderEngine::zoom_level() const {
    std::lock_guard guard(m_layout_lock);
    return m_zoom_level;
}

std::int32_t CRenderEngine::zoom_used() const {
    std::lock_guard guard(m_layout_lock);
    return m_zoom_used;
}

void CRenderEngine::draw_zoom_overview(AdapterDevices& d, std::int32_t tile) {
    TileRectangle picture;
    {
        std::lock_guard guard(m_layout_lock);
        // When the overview has timed out, nothing is drawn here, not even the zoom frames.
        if (!m_mouse.overview_tick(now_ms()))
            return;
        if (tile >= 0 && tile < kTileCount)
            picture = m_views[static_cast<std::size_t>(tile)].picture;
    }
    // The whole buffer as a single tile; overview_rect places the overview inside it, and the
    // tile's picture part of the video surface is scaled into that spot.
    const TileRectangle view = TileRect(0, 1, d.back_buffer.width(), d.back_buffer.height());
    if (!picture.empty()) {
        QPainter p(&d.back_buffer);
        p.drawImage(to_qrect(overview_rect(view)), d.video, to_qrect(picture));
    }
    DrawZoomFrames(d.back_buffer);
}

void CRenderEngine::DrawZoomFrames(QImage& back_buffer) {
    TileMouse mouse;
    TileView selected;
    bool single = false;
    {
        std::lock_guard guard(m_layout_lock);
        // TileMouse and the selected view are copied under the lock so that the drawing below runs
        // without it.
        mouse = m_mouse;
        single = m_layout.split_mode == 1;
        const std::int32_t t = m_layout.selected_tile;
        if (t >= 0 && t < kTileCount)
            selected = m_views[static_cast<std::size_t>(t)];
    }
    if (!single || back_buffer.isNull())
        return;
    const ZoomSize buffer{back_buffer.width(), back_buffer.height()};
    // The pen width comes from both the window's and the buffer's sizes, because the buffer need
    // not match the window.
    const int pen = zoom_pen_width(zoom_size(m_window.target_size()), buffer);
    QPainter p(&back_buffer);
    if (mouse.band_visible)
        outline(p, band_on_buffer(mouse.band, buffer), pen);
    // The overview's frame is drawn only while overview_ms is positive and the selected tile has a
    // picture rectangle.
    if (mouse.overview_ms > 0 && !selected.picture.empty()) {
        const TileRectangle o = overview_rect(TileRect(0, 1, buffer.width, buffer.height));
        outline(p, overview_frame(o, selected.picture, selected.zoom), pen);
    }
}

} // namespace nivora
