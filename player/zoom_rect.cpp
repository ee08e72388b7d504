/*
 * Pure arithmetic on TileRectangle values kept in picture pixels. Each zoom operation builds a
 * candidate rectangle and passes it through even_aligned and, except for panned, clamped. Wheel
 * and rectangle zoom both derive a level, the percentage of the picture cut away, and a rectangle
 * of matching size around a centre; panned only shifts. rubber_band and band_on_buffer carry the
 * drawn band through a fixed 1920 x 1088 space, while overview_rect, overview_frame and
 * zoom_pen_width place and size what is drawn.
 */
#include "player/zoom_rect.h"

#include <algorithm>

namespace nivora {

namespace {

std::int32_t trunc32(double v) {
    // Values stay within a few picture widths; the cast truncates toward zero as the control did.
    return static_cast<std::int32_t>(v);
}

TileRectangle moved(TileRectangle r, std::int32_t dx, std::int32_t dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

TileRectangle around(std::int32_t cx, std::int32_t cy, std::int32_t half_width, std::int32_t half_height) {
    return {cx - half_width, cy - half_height, cx + half_width, cy + half_height};
}

std::int32_t centre_x(const TileRectangle& r) {
    // The half size is truncated, so a rectangle from 0 to 5 has its centre at 2.
    return r.left + r.width() / 2;
}
std::int32_t centre_y(const TileRectangle& r) {
    return r.top + r.height() / 2;
}

} // namespace

TileRectangle even_aligned(TileRectangle z) {
    // Only positive odd edges move: left 3, right 103 becomes 4, 104; a negative odd edge gives
    // remainder -1 and stays.
    if (z.left > 0 && z.left % 2 == 1) {
        ++z.left;
        ++z.right;
    }
    if (z.top > 0 && z.top % 2 == 1) {
        ++z.top;
        ++z.bottom;
    }
    return z;
}

TileRectangle clamped(TileRectangle z, const TileRectangle& picture) {
    // The checks run in this order, so a z wider than the picture ends flush with picture.right
    // and starts left of 0.
    if (z.left < 0)
        z = moved(z, -z.left, 0);
    if (z.top < 0)
        z = moved(z, 0, -z.top);
    if (z.right > picture.right)
        z = moved(z, picture.right - z.right, 0);
    if (z.bottom > picture.bottom)
        z = moved(z, 0, picture.bottom - z.bottom);
    return z;
}

std::int32_t wheel_zoom_level(std::int32_t level, std::int32_t delta) {
    // Level 85 plus one step would be 90, the cap; level 88 also stops at 90.
    if (delta == kWheelDelta)
        return std::min(level + kZoomStep, kZoomMax);
    if (delta == -kWheelDelta && level > 0)
        return std::max(level - kZoomStep, 0);
    return level;
}

TileRectangle wheel_zoom_rect(const TileRectangle& z, const TileRectangle& picture, std::int32_t level) {
    if (level == 0)
        return picture;
    // shown is the part of each side kept, per thousand: level 10 keeps 900, so a 1920-wide
    // picture gives a half width of 864 and 1728 pixels shown.
    const double shown = 1000 - 10 * level;
    const std::int32_t half_width = trunc32(static_cast<double>(picture.width()) / 1000 * shown * 0.5);
    const std::int32_t half_height = trunc32(static_cast<double>(picture.height()) / 1000 * shown * 0.5);
    // Centred on the old zoom's centre, so successive wheel steps zoom about the same point unless
    // clamping moves it.
    return clamped(even_aligned(around(centre_x(z), centre_y(z), half_width, half_height)), picture);
}

TileRectangle panned(const TileRectangle& z, const TileRectangle& picture, std::int32_t level,
                     ZoomPoint press, ZoomPoint point, ZoomSize client) {
    if (client.empty())
        return z;
    // The factor falls from 1/3 at level 0 to 1/30 at level 90.
    const double f = (100 - level) * 0.5 / 150;
    const double gx = static_cast<double>(picture.width()) / client.width;
    const double gy = static_cast<double>(picture.height()) / client.height;
    // Dragging left makes dx positive and moves the shown part right: picture 1920 wide, client
    // 960, level 0 and a 300-pixel drag give 1/3 x 2 x 300 = 200.
    const std::int32_t dx = trunc32(f * gx * (press.x - point.x));
    const std::int32_t dy = trunc32(gy * (press.y - point.y) * f);
    return even_aligned(moved(z, dx, dy));
}

std::optional<RectZoom> rectangle_zoom(const TileRectangle& z, const TileRectangle& picture, ZoomPoint press,
                                       ZoomPoint point, ZoomSize client) {
    if (client.empty() || picture.empty())
        return std::nullopt;
    const auto inside_x = [&](std::int32_t x) { return std::clamp(x, 0, client.width); };
    const auto inside_y = [&](std::int32_t y) { return std::clamp(y, 0, client.height); };
    const std::int32_t x1 = inside_x(std::min(press.x, point.x));
    const std::int32_t x2 = inside_x(std::max(press.x, point.x));
    const std::int32_t y1 = inside_y(std::min(press.y, point.y));
    const std::int32_t y2 = inside_y(std::max(press.y, point.y));
    // g and k are picture pixels per client pixel; the drawn margins are cut from z at that scale,
    // e.g. g = 2 with x1 100 and x2 580 in a 960-wide client takes 200 from the left and 760 from
    // the right.
    const double g = static_cast<double>(picture.width()) / client.width;
    const double k = static_cast<double>(picture.height()) / client.height;
    TileRectangle r = z;
    r.left += trunc32(x1 * g);
    r.right -= trunc32(g * (client.width - x2));
    r.top += trunc32(y1 * k);
    r.bottom -= trunc32(k * (client.height - y2));
    // The percentage of the picture's width still spanned; in the example above, with z the whole
    // 1920-wide picture, the 960-wide rest gives m = 50 and level 50.
    const std::int32_t m = trunc32(static_cast<double>(r.right - r.left) / picture.width() * 100);
    if (m < 0)
        return std::nullopt;
    // The result is m percent of both picture sides, so it takes the picture's shape rather than
    // the drawn one; the division comes first, so 50 x 19 / 2 gives 475 and a width of 950.
    const std::int32_t half_width = m * (picture.width() / 100) / 2;
    const std::int32_t half_height = m * (picture.height() / 100) / 2;
    r = even_aligned(around(centre_x(r), centre_y(r), half_width, half_height));
    // m = 0 gives a zero-sized rectangle and so nothing.
    if (r.width() <= 0 || r.height() <= 0)
        return std::nullopt;
    return RectZoom{clamped(r, picture), 100 - m};
}

TileRectangle rubber_band(ZoomPoint press, ZoomPoint point, ZoomSize client) {
    if (client.empty())
        return {};
    // Integer scaling per corner: press.x 100 in a 960-wide client maps to 200.
    return {press.x * kBandSpaceWidth / client.width, press.y * kBandSpaceHeight / client.height,
            point.x * kBandSpaceWidth / client.width, point.y * kBandSpaceHeight / client.height};
}

TileRectangle band_on_buffer(const TileRectangle& band, ZoomSize buffer) {
    const auto bx = [&](std::int32_t x) {
        // The 64-bit product keeps x times the buffer width from overflowing.
        return static_cast<std::int32_t>(static_cast<std::int64_t>(x) * buffer.width / kBandSpaceWidth);
    };
    const auto by = [&](std::int32_t y) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(y) * buffer.height / kBandSpaceHeight);
    };
    return {bx(std::min(band.left, band.right)), by(std::min(band.top, band.bottom)),
            bx(std::max(band.left, band.right)), by(std::max(band.top, band.bottom))};
}

TileRectangle overview_rect(const TileRectangle& view) {
    // A fixed 260 x 125 box inset 10 pixels from the view's left and bottom edges.
    return {view.left + 10, view.bottom - 135, view.left + 270, view.bottom - 10};
}

TileRectangle overview_frame(const TileRectangle& o, const TileRectangle& p, const TileRectangle& z) {
    if (p.empty())
        return {};
    const TileRectangle shown = z.empty() ? p : z;
    // Widened to 64 bits for the products below; the emptiness check above keeps pw and ph
    // positive.
    const std::int64_t ow = o.width();
    const std::int64_t oh = o.height();
    const std::int64_t pw = p.width();
    const std::int64_t ph = p.height();
    // Each frame edge keeps the same share of the overview as the shown edge's distance from the
    // picture's edge: left 480 of 1920 in a 260-wide overview lands 65 in.
    return {o.left + static_cast<std::int32_t>((shown.left - p.left) * ow / pw),
            o.top + static_cast<std::int32_t>((shown.top - p.top) * oh / ph),
            o.right - static_cast<std::int32_t>((p.right - shown.right) * ow / pw),
            o.bottom - static_cast<std::int32_t>((p.bottom - shown.bottom) * oh / ph)};
}

int zoom_pen_width(ZoomSize client, ZoomSize buffer) {
    const std::int32_t w = client.width;
    const std::int32_t h = client.height;
    const std::int32_t bw = buffer.width;
    const std::int32_t bh = buffer.height;
    // The first test that holds wins: buffer 1920 x 1088 and client 800 x 600 give 4 through the
    // height test, and client 500 x 300 gives 6.
    if (w >= 0.9 * bw && h >= 0.9 * bh)
        return 2;
    if (bw / 2 < w && w < bw)
        return 4;
    if (bh / 2 < h && h < bh)
        return 4;
    if ((bw / 3 < w && w < bw) || (bh / 3 < h && h < bh))
        return 5;
    if ((bw / 4 < w && w < bw) || (bh / 4 < h && h < bh))
        return 6;
    return 7;
}

} // namespace nivora
