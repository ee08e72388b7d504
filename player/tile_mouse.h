// The player's mouse: selecting a tile, swapping two tiles by dragging one onto the other, and in
// single view zooming with the wheel or a Shift-drawn rectangle and panning by dragging. Plain
// state and rules; the engine keeps them under its layout lock and the control window feeds them.
#pragma once

#include "player/split_layout.h"
#include "player/tile_rect.h"
#include "player/zoom_rect.h"

#include <array>
#include <cstdint>
#include <optional>

namespace nivora {

// Picture and zoom rectangles of a tile, in picture pixels. The render thread keeps the picture
// rectangle; an empty zoom rectangle shows the whole picture.
struct TileView {
    TileRectangle picture;
    TileRectangle zoom;
};

inline constexpr std::int32_t kDragModeRectangle = 4;
inline constexpr std::int32_t kOverviewMilliseconds = 1500;

// One mouse message as the control window sees it.
struct MouseInput {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool shift = false;
    bool left_button = false;
    ZoomSize client; // the control window's client area
    ZoomSize render; // the render window's client area, where tiles are hit
    std::int64_t now_ms = 0;
};

enum class MouseCursor { keep, hand, arrow };

struct MouseOutcome {
    bool refresh = false; // redraw everything
    bool click = false;   // a tile was pressed: fire zur_click
    MouseCursor cursor = MouseCursor::keep;
};

// A layout switch the caller makes through the engine (which resets the first tile's zoom).
struct SplitSwitch {
    std::int32_t pos = 0;
    std::int32_t mode = 0;
};

// The tile at a point of an area of the given size: the first position of the layout that holds the
// point, -1 when none does (or it is a position without a tile).
std::int32_t hit_test(const SplitLayout& layout, ZoomSize area, ZoomPoint point);
// Swaps tiles a and b in both position maps; the first tile follows the layout map. False when
// either tile is not in a map.
bool swap_tiles(SplitLayout& layout, std::int32_t a, std::int32_t b);

class TileMouse {
public:
    // What the handlers work on: the engine's layout, tile views and zoom fields.
    struct Model {
        SplitLayout& layout;
        std::array<TileView, kTileCount>& views;
        std::int32_t& zoom_level;
        std::int32_t& zoom_used;
    };

    MouseOutcome press(Model m, const MouseInput& in);
    MouseOutcome move(Model m, const MouseInput& in);
    MouseOutcome release(Model m, const MouseInput& in);
    // Saves the first tile and selects the hit tile (-1 on a miss) when leaving the layout; the
    // caller makes the returned switch.
    SplitSwitch double_click(Model m, const MouseInput& in);
    MouseOutcome wheel(Model m, std::int32_t delta);

    // Counts the overview down to `now`; true while it is shown.
    bool overview_tick(std::int64_t now_ms);

    std::int32_t tracking = 0;
    ZoomPoint press_point;
    ZoomPoint current_point;
    std::int32_t dragged_tile = 0;
    std::int32_t drag_mode = 0;
    TileRectangle band;
    bool band_visible = false;
    std::int32_t overview_ms = 0;
    std::int64_t overview_last_ms = 0;
    // Drag moves seen; only every fourth is worked, so that a drag does not flood the renderer.
    std::uint32_t move_count = 0;

private:
    // The selected tile's view, none when no tile is selected.
    static TileView* selected_view(Model m);
};

} // namespace nivora
