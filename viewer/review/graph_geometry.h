// Pixel arithmetic of the G-sensor and speed graph: layout of the chart, the visible window of
// seconds, value labels, the curves as lines or bars, the cursor and the drag step. Pure, so the
// drawing can be checked without a display; the widget only paints what these return.
#pragma once

#include "event_colours.h"
#include "graph_indexers.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trevik {

// A window-style rectangle: right and bottom lie one past the last pixel.
struct GraphRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const GraphRect&) const = default;
};

// number * numerator / denominator with the 64-bit product rounded half away from zero; -1 for a
// zero denominator.
int mul_div(int number, int numerator, int denominator);

// value limited to [low, high], tested against low first, so that a range whose bounds are
// crossed never fails.
std::int64_t clamp_to(std::int64_t value, std::int64_t low, std::int64_t high);

// A value range; span is maximum - minimum with 32-bit wrap-around, so the unset range
// {INT_MIN, INT_MAX, -1} is consistent.
struct GraphRange {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t span = 0;
    bool operator==(const GraphRange&) const = default;
};
GraphRange make_range(std::int32_t minimum, std::int32_t maximum);
GraphRange unset_range();

// The value scale of the mode in force.
struct DlgGraphAxis {
    GraphRange range{-100, 100, 200};
    double scale = 1.0;  // stored units to displayed units
    int label_step = 30; // stored units
    // printf format taking one double
    const char* label_format = "%.0f";
};

inline constexpr int kGraphModeGSensor = 0;
inline constexpr int kGraphModeSpeed = 1;

// The axis of a mode: G-sensor for 0, speed for any other value.
DlgGraphAxis graph_axis_for_mode(int mode, const GraphRange& g_range, const GraphRange& speed_range);

// Curve colours: X red, Y yellow, Z green; the speed yellow.
inline constexpr std::array<Colour, 3> kGSensorCurveColours{{{255, 0, 0}, {255, 255, 0}, {0, 255, 0}}};
inline constexpr Colour kSpeedCurveColour{255, 255, 0};

struct GraphMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The chart's parts: the plot and the event area without their label columns, and the columns.
struct GraphLayout {
    GraphRect plot;
    GraphRect events;       // empty without an event area
    GraphRect plot_labels;  // empty without value labels
    GraphRect event_labels; // empty without value labels or event area
    bool has_events = false;
    bool has_labels = false;
};
GraphLayout layout_graph(const GraphRect& client, bool events_shown, bool labels_shown,
                         const GraphMargins& margins, int label_column_width);

// The seconds shown: centred on the current second, or in page mode the page holding it.
struct VisibleWindow {
    std::int32_t start = 0;
    std::int32_t end = 0;
    bool operator==(const VisibleWindow&) const = default;
};
VisibleWindow visible_window(std::int32_t current, std::int32_t span, bool page_mode);

// x of a second inside [start, end] in an area of that width (left edge at start).
int second_x(const GraphRect& area, std::int64_t second, std::int64_t start, std::int64_t end);
// Pixels below the area's top of a value, clamped to the range.
int value_offset(const GraphRange& range, std::int64_t value, int height);

// One value label: its centre line below the column's top and its text.
struct ValueLabel {
    int y = 0;
    std::int32_t value = 0;
    std::string text;
};
std::vector<ValueLabel> value_labels(const DlgGraphAxis& axis, int column_height);
// The format applied to one double; an unusable format gives an empty text.
std::string format_label(const char* format, double value);

// What the curves draw: line segments (at least one pixel per second) or one bar per pixel column
// and curve from the reference line to the column's chosen sample.
struct CurveLine {
    int curve = 0;
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    bool operator==(const CurveLine&) const = default;
};
struct CurveFill {
    int curve = 0;
    GraphRect rect;
    bool operator==(const CurveFill&) const = default;
};
struct CurvePlan {
    bool bars = false;
    std::vector<CurveLine> lines;
    std::vector<CurveFill> fills;
};

struct CurveInput {
    const value_indexer* values = nullptr;   // the visible seconds
    const axis_indexer* reference = nullptr; // the reference sample: its size is the curve count
    GraphRange range;
    GraphRect area;
    VisibleWindow window;
    GraphRange timeline; // first and last timeline second
    std::int32_t span = 0;
    std::int32_t hour_count = 0;
    // A bar column lying on the reference line in every curve is marked by one pixel of the third
    // curve (the G-sensor graph); the speed graph leaves such a column blank.
    bool flat_column_mark = true;
};
void plan_curves(const CurveInput& input, CurvePlan& plan);

// x of the cursor line at the current second.
int cursor_x(const GraphRect& plot, std::int32_t current, const VisibleWindow& window, std::int32_t span);

// Seconds moved by a drag of dx pixels over a chart width showing span seconds, truncated toward
// zero; 0 for a chart without width.
std::int32_t drag_step(std::int32_t span, int dx, int width);

} // namespace trevik
