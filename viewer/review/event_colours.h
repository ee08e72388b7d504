// The colours of the graph's event bands, by recording or event type.
#pragma once

#include <array>
#include <cstdint>

namespace trevik {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Colour&) const = default;
};

struct EventColourPair {
    std::uint8_t type = 0; // EventType
    Colour colour;
    bool operator==(const EventColourPair&) const = default;
};

// Driving normal, motion and shock, then parking normal, motion and shock.
inline constexpr std::array<EventColourPair, 6> event_colour_table_b{{
    {0, {179, 177, 226}},
    {2, {179, 210, 227}},
    {4, {179, 226, 177}},
    {1, {235, 150, 118}},
    {3, {173, 96, 44}},
    {5, {255, 0, 0}},
}};

// The band of a type the table does not know.
inline constexpr Colour event_fallback_colour{255, 255, 224};

// The first pair of the table with that type, else the fallback pair.
EventColourPair find_event_colour(std::uint8_t type, const EventColourPair& fallback);

} // namespace trevik
