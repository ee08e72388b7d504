/*
 * Maps an event type to its band colour by scanning the constant table in order; nothing is
 * stored.
 */
#include "event_colours.h"

namespace trevik {

EventColourPair find_event_colour(std::uint8_t type, const EventColourPair& fallback) {
    for (const EventColourPair& pair : event_colour_table_b) {
        if (pair.type == type) {
            return pair;
        }
    }
    return fallback;
}

} // namespace trevik
