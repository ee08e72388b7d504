/*
 * Turns mouse events over the render area into layout changes. In a multi-tile layout a press
 * picks a tile, and a release over another tile swaps the two in both maps. In single view a press
 * starts either a shift rubber-band zoom or a pan, which move and release apply to the selected
 * tile's zoom rectangle. TileMouse carries the gesture between calls, and move and release act
 * only after a press has set tracking.
 */
#include "player/tile_mouse.h"

#include <algorithm>

namespace nivora {

namespace {

// Right and bottom edges are exclusive, so a point on a shared border belongs to only one tile.
bool contains(const TileRectangle& r, ZoomPoint p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Exchanges the places of values a and b; returns false, with the map unchanged, when either is
// absent.
bool swap_in(std::array<std::int32_t, kTileCount>& map, std::int32_t a, std::int32_t b) {
    const auto ia = std::find(map.begin(), map.end(), a);
    const auto ib = std::find(map.begin(), map.end(), b);
    if (ia == map.end() || ib == map.end())
        return false;
    std::iter_swap(ia, ib);
    return true;
}

// What single view shows of a tile: its zoom rectangle, or the whole picture when there is none.
TileRectangle shown_part(const TileView& v) {
    return v.zoom.empty() ? v.picture : v.zoom;
}

} // namespace

std::int32_t hit_test(const SplitLayout& layout, ZoomSize area, ZoomPoint point) {
    if (!is_split_mode(layout.split_mode))
        return -1;
    // A layout can have more positions than tiles, and tile_at_position gives -1 for positions
    // beyond the fourth.
    for (std::int32_t i = 0; i < layout.split_mode; ++i) {
        if (contains(TileRect(i, layout.split_mode, area.width, area.height), point))
            return layout.tile_at_position(i);
    }
    return -1;
}

bool swap_tiles(SplitLayout& layout, std::int32_t a, std::int32_t b) {
    // Works on copies, so a tile missing from either map leaves both maps untouched.
    auto decoder = layout.decoder_map;
    auto shown = layout.layout_map;
    if (!swap_in(decoder, a, b) || !swap_in(shown, a, b))
        return false;
    layout.decoder_map = decoder;
    layout.layout_map = shown;
    layout.first_tile = layout.layout_map[0];
    return true;
}

TileView* TileMouse::selected_view(Model m) {
    const std::int32_t t = m.layout.selected_tile;
    if (t < 0 || t >= kTileCount)
        return nullptr;
    return &m.views[static_cast<std::size_t>(t)];
}

MouseOutcome TileMouse::press(Model m, const MouseInput& in) {
    MouseOutcome out;
    const std::int32_t hit = hit_test(m.layout, in.render, {in.x, in.y});
    if (hit < 0) {
        // A press outside every tile ends the gesture, so the moves and release that follow are
        // ignored.
        tracking = 0;
        return out;
    }
    m.layout.selected_tile = hit;
    out.cursor = MouseCursor::hand;
    tracking = 1;
    if (m.layout.split_mode == 1) {
        press_point = {in.x, in.y};
        band = {};
        if (in.shift) {
            drag_mode = kDragModeRectangle;
            band_visible = true;
            m.zoom_used = 1;
        } else {
            band_visible = false;
        }
    } else {
        // In a multi-tile layout the tile is only remembered here, and the swap waits for the
        // release.
        dragged_tile = hit;
    }
    out.refresh = true;
    out.click = true;
    return out;
}

MouseOutcome TileMouse::move(Model m, const MouseInput& in) {
    MouseOutcome out;
    const bool single = m.layout.split_mode == 1;
    // Movement in single view, or during a gesture, restarts the overview countdown at its full
    // length.
    if (single || tracking != 0) {
        overview_ms = kOverviewMilliseconds;
        overview_last_ms = in.now_ms;
        out.cursor = MouseCursor::hand;
    }
    if (tracking == 0 || !in.left_button)
        return out;
    // Only every fourth qualifying event is handled. The count is tested before the increment, so
    // events 0, 4, 8 and so on pass.
    const bool worked = move_count % 4 == 0;
    ++move_count;
    if (!worked)
        return out;
    current_point = {in.x, in.y};
    if (!single) {
        band_visible = false;
        return out;
    }
    if (in.shift && drag_mode == kDragModeRectangle) {
        band = rubber_band(press_point, current_point, in.client);
        band_visible = true;
    } else {
        TileView* v = selected_view(m);
        if (v != nullptr && !v->picture.empty()) {
            // The pan runs from the press point to the current point, and the result is clamped to
            // the picture.
            v->zoom = clamped(
                panned(shown_part(*v), v->picture, m.zoom_level, press_point, current_point, in.client),
                v->picture);
        }
        band_visible = false;
    }
    out.refresh = true;
    return out;
}

MouseOutcome TileMouse::release(Model m, const MouseInput& in) {
    MouseOutcome out;
    out.cursor = MouseCursor::arrow;
    if (tracking == 0)
        return out;
    const ZoomPoint point{in.x, in.y};
    if (m.layout.split_mode == 1) {
        TileView* v = selected_view(m);
        if (v != nullptr && !v->picture.empty()) {
            if (in.shift && drag_mode == kDragModeRectangle) {
                const auto zoom = rectangle_zoom(shown_part(*v), v->picture, press_point, point, in.client);
                if (!zoom) {
                    // Nothing to show: the gesture stays open until the next press.
                    band_visible = false;
                    return out;
                }
                m.zoom_level = zoom->level;
                v->zoom = zoom->zoom;
            } else {
                v->zoom =
                    clamped(panned(shown_part(*v), v->picture, m.zoom_level, press_point, point, in.client),
                            v->picture);
            }
        }
        band_visible = false;
    } else {
        const std::int32_t hit = hit_test(m.layout, in.render, point);
        // Dropping on the dragged tile itself, or outside every tile, ends the drag without a
        // swap.
        if (hit < 0 || hit == dragged_tile) {
            tracking = 0;
            return out;
        }
        swap_tiles(m.layout, dragged_tile, hit);
    }
    out.refresh = true;
    tracking = 0;
    return out;
}

SplitSwitch TileMouse::double_click(Model m, const MouseInput& in) {
    if (m.layout.split_mode == 1) {
        const std::int32_t back = m.layout.previous_split_mode;
        // Going back from single view restores the recorded mode and first tile, except that mode
        // 64 starts at tile 0.
        return {back == 64 ? 0 : m.layout.saved_first_tile, back};
    }
    // Records the current first tile for the way back, then asks for single view of the tile under
    // the pointer. hit is -1 when the pointer is over no tile.
    m.layout.saved_first_tile = m.layout.first_tile;
    const std::int32_t hit = hit_test(m.layout, in.render, {in.x, in.y});
    m.layout.selected_tile = hit;
    return {hit, 1};
}

MouseOutcome TileMouse::wheel(Model m, std::int32_t delta) {
    MouseOutcome out;
    if (m.layout.split_mode != 1)
        return out;
    TileView* v = selected_view(m);
    if (v == nullptr || v->picture.empty())
        return out;
    m.zoom_level = wheel_zoom_level(m.zoom_level, delta);
    m.zoom_used = 1;
    v->zoom = wheel_zoom_rect(shown_part(*v), v->picture, m.zoom_level);
    out.refresh = true;
    return out;
}

bool TileMouse::overview_tick(std::int64_t now_ms) {
    // Subtracts the time since the previous tick, and the clamp also bounds a clock that went
    // backwards. Example: 1000 ms left with 400 ms elapsed leaves 600, and the call returns true
    // while any time remains.
    const std::int64_t left = static_cast<std::int64_t>(overview_ms) - (now_ms - overview_last_ms);
    overview_ms = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, kOverviewMilliseconds));
    overview_last_ms = now_ms;
    return overview_ms > 0;
}

} // namespace nivora
