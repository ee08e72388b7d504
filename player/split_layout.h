// The tile layout state of the render engine: split mode, the two position maps, selection and
// the binding of tiles to stream channels. Plain data and rules; the engine guards it with its lock.
#pragma once

#include <array>
#include <cstdint>

namespace nivora {

inline constexpr int kTileCount = 4;

// One tile's binding to a stream channel. A tile whose pair is also bound to a primary tile shows
// that tile's pictures (its source) and does not decode itself.
struct TileBindingState {
    std::int32_t stream_channel = -1; // site index 0..63; -1 unbound
    std::int32_t device_channel = -1; // 0..15; -1 unbound
    std::int32_t source_tile = 0;
    std::int32_t primary = 1;

    bool bound() const { return stream_channel >= 0 && device_channel >= 0; }
    bool same_pair(std::int32_t stream, std::int32_t device) const {
        return stream_channel == stream && device_channel == device;
    }
};

struct SplitLayout {
    SplitLayout();

    std::array<std::int32_t, kTileCount> decoder_map{0, 1, 2, 3};
    std::array<std::int32_t, kTileCount> layout_map{0, 1, 2, 3}; // tile shown at positions 0..3
    std::int32_t split_mode = 16;
    std::int32_t saved_first_tile = 0;
    std::int32_t previous_split_mode = 16;
    std::int32_t first_tile = 0;
    std::int32_t selected_tile = 0;
    std::int32_t max_split_mode = 16;
    std::array<TileBindingState, kTileCount> bindings;

    // Switches the layout: 1 when switched, -1 when mode is above the maximum or not a layout.
    // Positions are rotated so that decoder position pos comes first (unless mode is the maximum).
    std::int32_t set_split_mode(std::int32_t pos, std::int32_t mode);
    // Both maps back to 0, 1, 2, 3 and tile 0 first.
    void reset_position_maps();
    // Sets the decoder map (and the layout map) from four different entries 0..3; false changes
    // nothing. The first tile follows the layout map either way.
    bool init_screen_position(const std::array<std::int32_t, kTileCount>& entries);
    // Stores the maximum; returns true when the current mode was above it and a switch was made.
    bool set_max_split_mode(std::int32_t mode);
    // -1 out of range, 0 unchanged, 1 a new tile was selected.
    std::int32_t set_select_pos(std::int32_t pos);

    // Layout position showing tile decpos (0 when none); -1 when decpos is outside 0..3.
    std::int32_t real_position(std::int32_t decpos) const;
    // Index of realpos in the decoder map (0 when none); -1 when realpos is outside 0..3.
    std::int32_t dec_position(std::int32_t realpos) const;
    // Entry pos of the decoder map; -1 when pos is outside 0..3.
    std::int32_t dragdrop_position(std::int32_t pos) const;
    // The tile at a layout position, or -1 for a position the maps do not hold (a layout with more
    // than four positions shows no tile there).
    std::int32_t tile_at_position(std::int32_t position) const;
    // True when the tile at this position is the selected one.
    bool position_selected(std::int32_t position) const;

    // zur_setsplitchannel: binds (onoff 1) or unbinds (any other) tile screen; 0 done, -1 out of
    // range (screen 0..3, stream 0..63, device 0..15). On success the caller resets the tile's
    // info and clears its store.
    std::int32_t bind_tile(std::int32_t screen, std::int32_t stream, std::int32_t device, std::int32_t onoff);
    // (stream << 16) | device of tile screen, -1 when screen is outside 0..3.
    std::int32_t screen_channel_info(std::int32_t screen) const;

private:
    // After tile `changed` left the pair (stream, device): when no tile bound to it is primary any
    // more, the first one bound becomes primary and the source of every tile bound to it.
    void promote(std::int32_t stream, std::int32_t device);
};

} // namespace nivora
