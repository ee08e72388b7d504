// The digital zoom's arithmetic: which part of a tile's picture single view shows after a wheel
// step, a pan or a rectangle drawn with Shift, and where the overview and its frames go. Integer
// and floating steps are kept exactly as the control has always done them, truncating each term,
// so that a zoom lands on the same pixels as before.
#pragma once

#include "player/tile_rect.h"

#include <cstdint>
#include <optional>

namespace nivora {

inline constexpr std::int32_t kZoomStep = 5;
inline constexpr std::int32_t kZoomMax = 90;
inline constexpr std::int32_t kWheelDelta = 120;
// The rubber band is kept in the video surface's coordinate space.
inline constexpr std::int32_t kBandSpaceWidth = 1920;
inline constexpr std::int32_t kBandSpaceHeight = 1088;

struct ZoomPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ZoomSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// A positive odd left (top) edge moves right (down) by one pixel with the opposite edge, so that
// the shown part starts on an even pixel of the picture.
TileRectangle even_aligned(TileRectangle z);
// The rectangle shifted back inside the picture; its size is kept.
TileRectangle clamped(TileRectangle z, const TileRectangle& picture);

// The wheel's new zoom level: exactly +120 zooms in by one step (at most 90), exactly -120 zooms out
// by one step (at least 0); any other delta keeps the level.
std::int32_t wheel_zoom_level(std::int32_t level, std::int32_t delta);
// The zoom rectangle for a level around the centre of z, aligned and clamped; at level 0 the whole
// picture.
TileRectangle wheel_zoom_rect(const TileRectangle& z, const TileRectangle& picture, std::int32_t level);

// z moved by the drag from press to point (the offset grows with the distance from the press point,
// slower when zoomed in), aligned but not yet clamped. An empty client area leaves z as it is.
TileRectangle panned(const TileRectangle& z, const TileRectangle& picture, std::int32_t level,
                     ZoomPoint press, ZoomPoint point, ZoomSize client);

struct RectZoom {
    TileRectangle zoom; // aligned and clamped
    std::int32_t level = 0;
};
// Zoom to the rectangle drawn from press to point in the client area. Nothing when the picture or
// the client area is empty or the rectangle gives no picture to show. Points outside the client
// area count as on its edge.
std::optional<RectZoom> rectangle_zoom(const TileRectangle& z, const TileRectangle& picture, ZoomPoint press,
                                       ZoomPoint point, ZoomSize client);

// The rubber band from press to point, scaled from the client area into the band space (corners as
// drawn, not ordered). Empty for an empty client area.
TileRectangle rubber_band(ZoomPoint press, ZoomPoint point, ZoomSize client);
// The band mapped from its space onto a back buffer, corners ordered.
TileRectangle band_on_buffer(const TileRectangle& band, ZoomSize buffer);

// The overview's place in the lower left corner of the single view's rectangle (260 x 125).
TileRectangle overview_rect(const TileRectangle& view);
// The frame inside the overview o that marks the zoomed part z of the picture p; an empty z counts
// as the whole picture. Empty when p is empty.
TileRectangle overview_frame(const TileRectangle& o, const TileRectangle& p, const TileRectangle& z);
// Pen width of the zoom frames from the render window's client size and the back buffer's size.
int zoom_pen_width(ZoomSize client, ZoomSize buffer);

} // namespace nivora
