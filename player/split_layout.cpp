/*
 * Keeps which tile appears at each screen position, which tile is selected and how tiles share
 * stream channels. decoder_map is the base tile order and layout_map the shown order.
 * set_split_mode rebuilds layout_map by rotating decoder_map, while the init and reset calls set
 * both maps. first_tile is refreshed from layout_map[0] after each map change. Bindings give each
 * bound stream/device pair one primary tile, and the other tiles on that pair name it as their
 * source.
 */
#include "player/split_layout.h"

#include "player/tile_rect.h"

#include <algorithm>

namespace nivora {

namespace {

// Casting to unsigned turns a negative value into a huge one, so one compare rejects both -1 and
// values at or above limit.
bool in_range(std::int32_t value, std::uint32_t limit) {
    return static_cast<std::uint32_t>(value) < limit;
}

} // namespace

SplitLayout::SplitLayout() {
    for (int t = 0; t < kTileCount; ++t)
        bindings[static_cast<std::size_t>(t)].source_tile = t;
}

std::int32_t SplitLayout::set_split_mode(std::int32_t pos, std::int32_t mode) {
    if (mode > max_split_mode || !is_split_mode(mode))
        return -1;
    // Leaving any mode other than single view records it as the mode to return to; leaving single
    // view keeps the older record.
    if (split_mode != 1)
        previous_split_mode = split_mode;
    // Only the first min(max_split_mode, 4) entries rotate; with a maximum of 0 or below,
    // layout_map is kept as it is.
    const int m = std::min<std::int32_t>(max_split_mode, kTileCount);
    int start = 0;
    // At the maximum mode the rotation starts at index 0, so layout_map copies decoder_map.
    // Otherwise start is the index of pos in decoder_map, and 0 when pos is absent. Example:
    // decoder_map {2,0,3,1} and pos 3 give start 2 and layout_map {3,1,2,0}.
    if (mode != max_split_mode) {
        for (int i = 0; i < m; ++i) {
            if (decoder_map[static_cast<std::size_t>(i)] == pos) {
                start = i;
                break;
            }
        }
    }
    if (m > 0) {
        std::array<std::int32_t, kTileCount> rotated = layout_map;
        for (int i = 0; i < m; ++i)
            rotated[static_cast<std::size_t>(i)] = decoder_map[static_cast<std::size_t>((start + i) % m)];
        layout_map = rotated;
    }
    // Entering single view records the first tile of the layout being left, which first_tile still
    // holds at this point.
    if (mode == 1 && split_mode != 1)
        saved_first_tile = first_tile;
    first_tile = layout_map[0];
    split_mode = mode;
    return 1;
}

void SplitLayout::reset_position_maps() {
    decoder_map = {0, 1, 2, 3};
    layout_map = {0, 1, 2, 3};
    first_tile = 0;
}

bool SplitLayout::init_screen_position(const std::array<std::int32_t, kTileCount>& entries) {
    bool valid = true;
    // Each entry must lie in 0..3 and differ from every earlier one, so {0,1,1,3} fails at index
    // 2.
    for (int i = 0; i < kTileCount && valid; ++i) {
        const auto e = entries[static_cast<std::size_t>(i)];
        if (!in_range(e, kTileCount))
            valid = false;
        for (int j = 0; j < i && valid; ++j)
            if (entries[static_cast<std::size_t>(j)] == e)
                valid = false;
    }
    if (valid) {
        decoder_map = entries;
        layout_map = entries;
    }
    first_tile = layout_map[0];
    return valid;
}

bool SplitLayout::set_max_split_mode(std::int32_t mode) {
    max_split_mode = mode;
    if (split_mode <= mode)
        return false;
    previous_split_mode = mode;
    // With the new maximum as mode, the search for pos is skipped and the layout falls back to
    // decoder order.
    return set_split_mode(0, mode) == 1;
}

std::int32_t SplitLayout::set_select_pos(std::int32_t pos) {
    if (!in_range(pos, kTileCount))
        return -1;
    if (pos == selected_tile)
        return 0;
    selected_tile = pos;
    return 1;
}

std::int32_t SplitLayout::real_position(std::int32_t decpos) const {
    if (!in_range(decpos, kTileCount))
        return -1;
    for (int i = 0; i < kTileCount; ++i)
        if (layout_map[static_cast<std::size_t>(i)] == decpos)
            return i;
    return 0;
}

std::int32_t SplitLayout::dec_position(std::int32_t realpos) const {
    if (!in_range(realpos, kTileCount))
        return -1;
    for (int i = 0; i < kTileCount; ++i)
        if (decoder_map[static_cast<std::size_t>(i)] == realpos)
            return i;
    return 0;
}

std::int32_t SplitLayout::dragdrop_position(std::int32_t pos) const {
    if (!in_range(pos, kTileCount))
        return -1;
    return decoder_map[static_cast<std::size_t>(pos)];
}

std::int32_t SplitLayout::tile_at_position(std::int32_t position) const {
    if (!in_range(position, kTileCount))
        return -1;
    const auto t = layout_map[static_cast<std::size_t>(position)];
    return in_range(t, kTileCount) ? t : -1;
}

bool SplitLayout::position_selected(std::int32_t position) const {
    const auto t = tile_at_position(position);
    return t >= 0 && t == selected_tile;
}

std::int32_t SplitLayout::bind_tile(std::int32_t screen, std::int32_t stream, std::int32_t device,
                                    std::int32_t onoff) {
    if (!in_range(screen, kTileCount) || !in_range(stream, 64) || !in_range(device, 16))
        return -1;
    auto& b = bindings[static_cast<std::size_t>(screen)];
    const TileBindingState old = b;
    if (onoff == 1) {
        // The tile itself never counts as the pair's primary: re-binding a tile to its own pair
        // keeps it decoding.
        std::int32_t source = screen;
        // Looks for another tile that is already primary on this pair. Example: tile 0 is primary
        // on (5, 2); binding tile 2 to (5, 2) gives tile 2 primary 0 and source 0, so only tile 0
        // decodes.
        std::int32_t primary = 1;
        for (int t = 0; t < kTileCount; ++t) {
            const auto& o = bindings[static_cast<std::size_t>(t)];
            if (t != screen && o.primary != 0 && o.same_pair(stream, device)) {
                source = t;
                primary = 0;
                break;
            }
        }
        b.stream_channel = stream;
        b.device_channel = device;
        b.primary = primary;
        b.source_tile = source;
    } else {
        b.stream_channel = -1;
        b.device_channel = -1;
        b.primary = 1;
        b.source_tile = screen;
    }
    // Uses the saved values because b is already overwritten. When the tile leaves a pair it was
    // decoding for, another tile on that pair may have to take over. Re-binding to the same pair
    // finds the tile still primary, so promote changes nothing.
    if (old.primary != 0 && old.bound())
        promote(old.stream_channel, old.device_channel);
    return 0;
}

void SplitLayout::promote(std::int32_t stream, std::int32_t device) {
    int first = -1;
    for (int t = 0; t < kTileCount; ++t) {
        const auto& o = bindings[static_cast<std::size_t>(t)];
        if (!o.same_pair(stream, device))
            continue;
        // A pair that still has a primary tile keeps its decoder, so nothing changes.
        if (o.primary != 0)
            return;
        if (first < 0)
            first = t;
    }
    if (first < 0)
        return;
    // Example: tiles 1 and 3 followed tile 0 on (5, 2), and tile 0 was unbound; tile 1 becomes
    // primary, and both tiles name 1 as their source.
    for (auto& o : bindings) {
        if (o.same_pair(stream, device))
            o.source_tile = first;
    }
    bindings[static_cast<std::size_t>(first)].primary = 1;
}

std::int32_t SplitLayout::screen_channel_info(std::int32_t screen) const {
    if (!in_range(screen, kTileCount))
        return -1;
    const auto& b = bindings[static_cast<std::size_t>(screen)];
    // Stream 5 and device 2 give 0x00050002. An unbound tile (-1, -1) gives 0xFFFFFFFF, which
    // reads back as -1.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(b.stream_channel) << 16) |
                                     (static_cast<std::uint32_t>(b.device_channel) & 0xFFFF));
}

} // namespace nivora
