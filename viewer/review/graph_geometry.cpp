/*
 * Turns the graph's state into pixel coordinates and draw lists. The client rectangle is split
 * into plot, event and label areas, and the visible window of seconds is chosen. Seconds and
 * values are mapped into an area, and plan_curves walks the visible seconds through the value
 * indexers to emit line segments or bar fills per curve. Intermediates are 64-bit and clamped
 * before narrowing. Because the indexers share one axis object, each second's values are read
 * before the next at() call.
 */
#include "graph_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trevik {

int mul_div(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = std::int64_t{number} * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = std::llabs(product);
    const std::int64_t divisor = std::llabs(std::int64_t{denominator});
    // Adding half the divisor before the truncating division rounds the magnitude: 7 * 1 / 2 gives
    // (7 + 1) / 2 = 4, and -7 gives -4 once the sign is restored.
    const std::int64_t quotient = (magnitude + divisor / 2) / divisor;
    // A quotient above INT_MAX gives -1, the same result as a zero denominator.
    if (quotient > INT_MAX) {
        return -1;
    }
    return static_cast<int>(negative ? -quotient : quotient);
}

std::int64_t clamp_to(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low) {
        return low;
    }
    return value > high ? high : value;
}

GraphRange make_range(std::int32_t minimum, std::int32_t maximum) {
    // Subtracting as unsigned wraps instead of overflowing: INT_MAX - INT_MIN comes to 0xFFFFFFFF,
    // which reads back as -1.
    const auto span = static_cast<std::uint32_t>(maximum) - static_cast<std::uint32_t>(minimum);
    return {minimum, maximum, static_cast<std::int32_t>(span)};
}

GraphRange unset_range() {
    return make_range(INT_MIN, INT_MAX);
}

DlgGraphAxis graph_axis_for_mode(int mode, const GraphRange& g_range, const GraphRange& speed_range) {
    // G-sensor labels fall every 1000 stored units and print stored times 0.001 with one decimal;
    // any other mode labels every 5000 units and prints stored times 0.01.
    if (mode == kGraphModeGSensor) {
        return {g_range, 0.001, 1000, "%.1fG"};
    }
    return {speed_range, 0.01, 5000, "%g"};
}

namespace {

void shrink(GraphRect& area, const GraphMargins& margins) {
    area.left += margins.left;
    area.top += margins.top;
    area.right -= margins.right;
    area.bottom -= margins.bottom;
}

// Splits a label column off the left of the area; it is never wider than the area is high.
GraphRect split_label_column(GraphRect& area, int column_width) {
    // A negative width or height gives 0, so the column is empty and the area keeps its left edge.
    const int width = std::max(0, std::min(column_width, area.height()));
    const GraphRect column{area.left, area.top, area.left + width, area.bottom};
    area.left += width;
    return column;
}

} // namespace

GraphLayout layout_graph(const GraphRect& client, bool events_shown, bool labels_shown,
                         const GraphMargins& margins, int label_column_width) {
    GraphLayout layout;
    const int height = client.height();
    if (events_shown) {
        // The plot takes four fifths of the height, rounded: a 101-pixel client gives mul_div(101,
        // 4, 5) = 81, leaving 20 rows for the event area.
        const int split = client.top + std::min(height, mul_div(height, 4, 5));
        layout.plot = {client.left, client.top, client.right, split};
        layout.events = {client.left, split, client.right, client.bottom};
        layout.has_events = true;
        shrink(layout.events, margins);
    } else {
        layout.plot = client;
    }
    // Margins are applied to each part after the split, so the plot and the event area are inset
    // separately.
    shrink(layout.plot, margins);
    if (labels_shown) {
        layout.has_labels = true;
        // Label columns are cut after the margins, so they lie inside them and narrow the drawn
        // area.
        layout.plot_labels = split_label_column(layout.plot, label_column_width);
        if (layout.has_events) {
            layout.event_labels = split_label_column(layout.events, label_column_width);
        }
    }
    return layout;
}

VisibleWindow visible_window(std::int32_t current, std::int32_t span, bool page_mode) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (page_mode && span > 0) {
        // Page mode snaps to the page holding current: span 60 and current 125 give 120 to 180.
        // Division truncates toward zero, so current -5 gives 0 to 60.
        start = std::int64_t{span} * (current / span);
        end = start + span;
    } else {
        // An odd span loses its remainder on both sides: span 61 at current 100 gives 70 to 130.
        start = std::int64_t{current} - span / 2;
        end = std::int64_t{current} + span / 2;
    }
    return {static_cast<std::int32_t>(clamp_to(start, INT_MIN, INT_MAX)),
            static_cast<std::int32_t>(clamp_to(end, INT_MIN, INT_MAX))};
}

int second_x(const GraphRect& area, std::int64_t second, std::int64_t start, std::int64_t end) {
    if (end <= start) {
        return area.left;
    }
    // The product is 64-bit: with left 10, width 300 and window 0 to 60, second 30 lands at 10 +
    // 30 * 300 / 60 = 160.
    return area.left + static_cast<int>((second - start) * area.width() / (end - start));
}

int value_offset(const GraphRange& range, std::int64_t value, int height) {
    // A span of zero or less, such as the unset range's -1, puts every value at the top.
    if (range.span <= 0) {
        return 0;
    }
    const std::int64_t limited = clamp_to(value, range.minimum, range.maximum);
    // The maximum maps to 0 and the minimum to height: range -100 to 100, height 100 and value 50
    // give (100 - 50) * 100 / 200 = 25.
    return static_cast<int>((range.maximum - limited) * height / range.span);
}

std::string format_label(const char* format, double value) {
    if (format == nullptr) {
        return {};
    }
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, value);
    // A negative result means snprintf failed to format, which gives an empty text.
    if (length < 0) {
        return {};
    }
    // snprintf returns the length it would have written, so a longer text is cut to the 63
    // characters actually stored.
    return std::string(text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)));
}

std::vector<ValueLabel> value_labels(const DlgGraphAxis& axis, int column_height) {
    std::vector<ValueLabel> labels;
    const GraphRange& range = axis.range;
    const std::int64_t step = axis.label_step;
    if (step <= 0 || range.span <= 0) {
        return labels;
    }
    // Labels run over multiples of step, from the minimum's to the maximum's, both truncated
    // toward zero: range -100 to 100 with step 30 gives -90, -60 and so on up to 90.
    const std::int64_t last = step * (range.maximum / step);
    for (std::int64_t v = step * (range.minimum / step); v <= last; v += step) {
        // A positive minimum that is not a multiple puts the first v below the range; the clamp
        // pins its position to the edge, while value and text keep v.
        const std::int64_t limited = clamp_to(v, range.minimum, range.maximum);
        ValueLabel label;
        // y counts down from the column's bottom: height 200 with range -100 to 100 puts -90 at
        // 200 - 10 * 200 / 200 = 190.
        label.y = column_height - static_cast<int>((limited - range.minimum) * column_height / range.span);
        label.value = static_cast<std::int32_t>(v);
        label.text = format_label(axis.label_format, static_cast<double>(v) * axis.scale);
        labels.push_back(std::move(label));
    }
    return labels;
}

namespace {

constexpr int kMaxCurves = 3;
using Offsets = std::array<int, kMaxCurves>;

// Joins consecutive seconds that have a sample with one segment per curve. A second without a
// sample is skipped, so the segment bridges the gap.
void plan_lines(const CurveInput& in, int n, std::int64_t from, std::int64_t to, CurvePlan& plan) {
    const GraphRect& area = in.area;
    bool have_previous = false;
    int previous_x = 0;
    Offsets previous{};
    for (std::int64_t s = from; s < to; ++s) {
        const int key = static_cast<int>(s);
        const axis_indexer* axis = in.values->at(key);
        // The shared axis indexer changes with the next at(): read it now.
        if (axis->size() == 0) {
            continue;
        }
        const int x =
            second_x(area, clamp_to(s, in.window.start, in.window.end), in.window.start, in.window.end);
        // x does not decrease as s grows, so the first second past the right edge ends the walk.
        if (x > area.right) {
            break;
        }
        Offsets offsets{};
        for (int j = 0; j < n; ++j) {
            offsets[static_cast<std::size_t>(j)] = value_offset(in.range, *axis->at(j), area.height());
        }
        // The first sampled second only sets the starting point, and each later one adds n
        // segments.
        if (have_previous) {
            for (int j = 0; j < n; ++j) {
                const auto i = static_cast<std::size_t>(j);
                plan.lines.push_back({j, previous_x, area.top + previous[i], x, area.top + offsets[i]});
            }
        }
        have_previous = true;
        previous_x = x;
        previous = offsets;
    }
}

// Draws a bar per curve between the reference offset and the chosen offset; a curve whose offsets
// are equal adds nothing.
void fill_column(const CurveInput& in, int n, int x, int width, const Offsets& chosen,
                 const Offsets& reference, bool mark_flat, CurvePlan& plan) {
    const int top = in.area.top;
    bool flat = true;
    for (int j = 0; j < n; ++j) {
        const auto i = static_cast<std::size_t>(j);
        const int y = std::min(chosen[i], reference[i]);
        const int height = std::abs(chosen[i] - reference[i]);
        if (height != 0) {
            flat = false;
            plan.fills.push_back({j, {x, top + y, x + width, top + y + height}});
        }
    }
    // n >= kMaxCurves ensures that reference[2] was filled before it is read.
    if (flat && mark_flat && n >= kMaxCurves) {
        const int y = top + reference[kMaxCurves - 1];
        plan.fills.push_back({kMaxCurves - 1, {x, y, x + 1, y + 1}});
    }
}

// Used when several seconds share one pixel column. For each column, the sample with the largest
// sum of squared offsets from the area's top is kept and drawn as bars against the reference
// sample's offsets.
void plan_bars(const CurveInput& in, int n, std::int64_t from, std::int64_t to, CurvePlan& plan) {
    const GraphRect& area = in.area;
    Offsets reference{};
    for (int j = 0; j < n; ++j) {
        reference[static_cast<std::size_t>(j)] = value_offset(in.range, *in.reference->at(j), area.height());
    }
    std::int64_t best = 0;
    Offsets chosen{};
    bool have_previous = false;
    int previous_x = 0;
    int last_x = 0;
    for (std::int64_t s = from; s < to; ++s) {
        const axis_indexer* axis = in.values->at(static_cast<int>(s));
        if (axis->size() == 0) {
            continue;
        }
        const int x =
            second_x(area, clamp_to(s, in.window.start, in.window.end), in.window.start, in.window.end);
        last_x = x;
        if (x > area.right) {
            break;
        }
        // When x advances, the column at the previous x is flushed one pixel wide and best is
        // reset, so the new column competes on its own scores.
        if (have_previous && x > previous_x) {
            fill_column(in, n, previous_x, 1, chosen, reference, in.flat_column_mark, plan);
            best = 0;
        }
        Offsets offsets{};
        std::int64_t score = 0;
        for (int j = 0; j < n; ++j) {
            const int offset = value_offset(in.range, *axis->at(j), area.height());
            offsets[static_cast<std::size_t>(j)] = offset;
            score += std::int64_t{offset} * offset;
        }
        // The comparison is strict, so on equal scores the earlier sample stays chosen.
        if (score > best) {
            best = score;
            chosen = offsets;
        }
        have_previous = true;
        previous_x = x;
    }
    if (have_previous) {
        // last_x differs from previous_x only when the loop broke on a second past the right edge;
        // otherwise the final column is one pixel wide, and it is never flat-marked.
        fill_column(in, n, previous_x, last_x - previous_x + 1, chosen, reference, false, plan);
    }
}

} // namespace

void plan_curves(const CurveInput& input, CurvePlan& plan) {
    plan.lines.clear();
    plan.fills.clear();
    // Bars are used when there are more seconds than pixels: width 300 with span 600 gives bars.
    plan.bars = input.area.width() < input.span;
    // The lists are cleared first, so an early return leaves them empty with bars already decided.
    if (input.hour_count <= 0 || input.values == nullptr || input.reference == nullptr) {
        return;
    }
    // The curve count comes from the reference's size, capped at three.
    const int n = std::min(input.reference->size(), kMaxCurves);
    if (n <= 0) {
        return;
    }
    // The window is limited to the timeline, so no second outside it is read; the loops exclude
    // to.
    const std::int64_t from = clamp_to(input.window.start, input.timeline.minimum, input.timeline.maximum);
    const std::int64_t to = clamp_to(input.window.end, input.timeline.minimum, input.timeline.maximum);
    if (plan.bars) {
        plan_bars(input, n, from, to, plan);
    } else {
        plan_lines(input, n, from, to, plan);
    }
}

int cursor_x(const GraphRect& plot, std::int32_t current, const VisibleWindow& window, std::int32_t span) {
    const std::int64_t offset = std::int64_t{current} - window.start;
    // mul_div rounds the pixel: 30 seconds after start, width 301 and span 60 give 150.5, which
    // becomes 151.
    return plot.left + mul_div(static_cast<int>(clamp_to(offset, INT_MIN, INT_MAX)), plot.width(), span);
}

std::int32_t drag_step(std::int32_t span, int dx, int width) {
    if (width <= 0) {
        return 0;
    }
    // Working in double keeps span * dx from overflowing. At span 60 over width 300, dx 4 gives
    // 0.8, which truncates to 0, so five pixels are needed for one second.
    const double step = static_cast<double>(span) * dx / width;
    return static_cast<std::int32_t>(std::clamp(std::trunc(step), double{INT_MIN}, double{INT_MAX}));
}

} // namespace trevik
