// The event area of the graph: the recorded events of the visible window as coloured bands, and the
// time scale over them. Pure arithmetic; the widget paints what these return.
#pragma once

#include "event_colours.h"
#include "graph_geometry.h"

#include "data_ctrl.h"
#include "na_event.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trevik {

struct EventBand {
    GraphRect rect;
    Colour colour;
    bool operator==(const EventBand&) const = default;
};

// Refills events with the events of the store that overlap the window and returns their bands in
// list order (later bands paint over earlier ones). Events are cut at the timeline range and the
// window; both edges sit two pixels left of their mapped second.
std::vector<EventBand> plan_event_bands(std::vector<NaEvent>& events, const DataCtrl& store,
                                        const GraphRect& area, const VisibleWindow& window,
                                        const GraphRange& timeline);

// The band edges of one event.
EventBand event_band(const NaEvent& event, const GraphRect& area, const VisibleWindow& window,
                     const GraphRange& timeline);

// Seconds between time-scale ticks for a visible span.
std::int32_t tick_step(std::int32_t span);

// Text placement bits, as the window system's text drawing numbers them.
inline constexpr int kTextLeft = 0x0;
inline constexpr int kTextCenter = 0x1;
inline constexpr int kTextRight = 0x2;
inline constexpr int kTextTop = 0x0;
inline constexpr int kTextVCenter = 0x4;
inline constexpr int kTextBottom = 0x8;
inline constexpr int kTextVerticalMask = 0xC;

struct TextSize {
    int width = 0;
    int height = 0;
};
using TextMeasure = std::function<TextSize(std::string_view text)>;

// The texts and settings of the time scale.
struct TimeScaleStyle {
    std::string tick_mark = "|";
    std::string start_text = "Start";
    std::string end_text = "End";
    std::string second_unit = "s";
    std::string minute_unit = "m";
    std::string hour_unit = "h";
    int label_inset = 5;
    int vertical_alignment = 0; // kTextVCenter or kTextBottom bits; top otherwise
    int shadow_offset = 1;
};

// One text of the time scale: drawn in rect with the placement bits, clipped to rect when clip is
// set (the tick labels), unclipped otherwise (the start and end labels, whose rect is their
// measured size).
struct ScaleText {
    GraphRect rect;
    std::string text;
    Colour colour;
    int flags = 0;
    bool clip = false;
    bool operator==(const ScaleText&) const = default;
};

struct TimeScaleInput {
    const DataCtrl* store = nullptr;
    GraphRect area; // the event area without its label column
    VisibleWindow window;
    GraphRange timeline;
    std::int32_t span = 0;
    bool page_mode = false;
};

// The texts of the time scale in drawing order; nothing while the store holds no hour.
std::vector<ScaleText> plan_time_scale(const TimeScaleInput& input, const TimeScaleStyle& style,
                                       const TextMeasure& measure);

} // namespace trevik
