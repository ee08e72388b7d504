/*
 * Checks the geometry behind the graph: rounding multiply-divide, value ranges, the per-mode axis
 * table, the split into plot, event and label areas, the visible window, the cursor, value labels
 * and offsets, curve planning and drag steps. Curve tests fill a one-hour store through review
 * test helpers and build value indexers over the visible window and a fixed reference sample. They
 * then compare the planned lines or bar fills pixel by pixel. Most numbers use the main dialog's
 * plot, 516 pixels wide from x 30, so its middle is 30 + 258 = 288.
 */
#include "graph_geometry.h"

#include "data_ctrl.h"
#include "review_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace trevik {
namespace {

TEST(GraphArithmetic, MulDivRoundsLikeTheWindowSystem) {
    struct Case {
        int number, numerator, denominator, result;
    };
    // Results round half away from zero, so 0.5 gives 1 and -1.5 gives -2. A zero denominator
    // gives -1, and so does a result past int such as INT_MAX * 2. 100000 * 100000 / 100000
    // overflows only in the middle and still gives 100000.
    const Case cases[] = {
        {166, 4, 5, 133}, {165, 4, 5, 132},    {60, 516, 120, 258},
        {1, 1, 2, 1},     {-1, 1, 2, -1},      {-3, 1, 2, -2},
        {5, 3, 0, -1},    {INT_MAX, 2, 1, -1}, {100000, 100000, 100000, 100000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mul_div(c.number, c.numerator, c.denominator), c.result)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(GraphArithmetic, RangesKeepTheirWrappedSpan) {
    // The span is maximum minus minimum; for the unset range, INT_MAX - INT_MIN wraps in 32 bits
    // to -1.
    EXPECT_EQ(make_range(-2000, 2150), (GraphRange{-2000, 2150, 4150}));
    EXPECT_EQ(make_range(0, 21000), (GraphRange{0, 21000, 21000}));
    EXPECT_EQ(unset_range(), (GraphRange{INT_MIN, INT_MAX, -1}));
}

TEST(GraphArithmetic, ModeTableSetsTheAxis) {
    const GraphRange g = make_range(-2000, 2150);
    const GraphRange speed = make_range(0, 21000);
    const DlgGraphAxis g_axis = graph_axis_for_mode(0, g, speed);
    EXPECT_EQ(g_axis.range, g);
    EXPECT_DOUBLE_EQ(g_axis.scale, 0.001);
    EXPECT_EQ(g_axis.label_step, 1000);
    EXPECT_STREQ(g_axis.label_format, "%.1fG");
    for (int mode : {1, 2, -1}) {
        const DlgGraphAxis axis = graph_axis_for_mode(mode, g, speed);
        EXPECT_EQ(axis.range, speed);
        EXPECT_DOUBLE_EQ(axis.scale, 0.01);
        EXPECT_EQ(axis.label_step, 5000);
        EXPECT_STREQ(axis.label_format, "%g");
    }
}

TEST(GraphLayout, MainDialogSizeWithEventsAndLabels) {
    // The plot keeps four fifths of the 166-pixel height (133) and the 30-pixel label column, and
    // the events take the remaining 33 pixels below.
    const GraphLayout layout = layout_graph({0, 0, 546, 166}, true, true, {}, 30);
    EXPECT_EQ(layout.plot, (GraphRect{30, 0, 546, 133}));
    EXPECT_EQ(layout.plot_labels, (GraphRect{0, 0, 30, 133}));
    EXPECT_EQ(layout.events, (GraphRect{30, 133, 546, 166}));
    EXPECT_EQ(layout.event_labels, (GraphRect{0, 133, 30, 166}));
}

TEST(GraphLayout, LabelColumnNoWiderThanItsAreaIsHigh) {
    // With only 20 pixels for events, the event label column shrinks to 20 wide while the plot
    // labels keep 30.
    const GraphLayout layout = layout_graph({0, 0, 300, 100}, true, true, {}, 30);
    EXPECT_EQ(layout.plot, (GraphRect{30, 0, 300, 80}));
    EXPECT_EQ(layout.event_labels, (GraphRect{0, 80, 20, 100}));
    EXPECT_EQ(layout.events, (GraphRect{20, 80, 300, 100}));
}

TEST(GraphLayout, MarginsAndNoEventArea) {
    const GraphLayout bare = layout_graph({0, 0, 546, 166}, false, false, {}, 30);
    EXPECT_EQ(bare.plot, (GraphRect{0, 0, 546, 166}));
    EXPECT_FALSE(bare.has_events);
    // Margins are given as left, top, right, bottom, so the areas start at x 1, y 2 and end at 200
    // - 3 and 100 - 4.
    const GraphLayout inset = layout_graph({0, 0, 200, 100}, true, false, {1, 2, 3, 4}, 30);
    EXPECT_EQ(inset.plot, (GraphRect{1, 2, 197, 76}));
    EXPECT_EQ(inset.events, (GraphRect{1, 82, 197, 96}));
}

TEST(GraphWindow, CentredOrPaged) {
    // A centred window runs from current - span/2 to current + span/2 and may start before 0. A
    // paged window starts at the multiple of the span below current, 8 * 120 = 960 for 1000. A
    // zero span gives an empty window at current.
    EXPECT_EQ(visible_window(1000, 120, false), (VisibleWindow{940, 1060}));
    EXPECT_EQ(visible_window(0, 14400, false), (VisibleWindow{-7200, 7200}));
    EXPECT_EQ(visible_window(1000, 120, true), (VisibleWindow{960, 1080}));
    EXPECT_EQ(visible_window(5, 0, true), (VisibleWindow{5, 5}));
}

TEST(GraphWindow, CursorStandsInTheMiddle) {
    const GraphRect plot{30, 0, 546, 133};
    for (int span : {120, 600, 3600, 14400}) {
        EXPECT_EQ(cursor_x(plot, 5000, visible_window(5000, span, false), span), 288) << span;
    }
    EXPECT_EQ(cursor_x(plot, 960, visible_window(1000, 120, true), 120), 30);
}

TEST(ValueLabels, GSensorAndSpeedScales) {
    struct Case {
        int mode;
        std::vector<std::pair<int, std::string>> labels;
    };
    // The expected y is 133 minus the truncated share of the span above the minimum. For 5000 on
    // 0..21000, 5000 * 133 / 21000 = 31.67 gives 31, so y is 102.
    const Case cases[] = {
        {0, {{133, "-2.0G"}, {101, "-1.0G"}, {69, "0.0G"}, {37, "1.0G"}, {5, "2.0G"}}},
        {1, {{133, "0"}, {102, "50"}, {70, "100"}, {38, "150"}, {7, "200"}}},
    };
    for (const Case& c : cases) {
        const DlgGraphAxis axis = graph_axis_for_mode(c.mode, make_range(-2000, 2150), make_range(0, 21000));
        std::vector<std::pair<int, std::string>> got;
        for (const ValueLabel& label : value_labels(axis, 133)) {
            got.emplace_back(label.y, label.text);
        }
        EXPECT_EQ(got, c.labels) << "mode " << c.mode;
    }
}

TEST(ValueLabels, UnusableAxesDrawNoLabels) {
    DlgGraphAxis axis;
    axis.label_step = 0;
    EXPECT_TRUE(value_labels(axis, 100).empty());
    axis.label_step = 10;
    axis.range = make_range(5, 5);
    EXPECT_TRUE(value_labels(axis, 100).empty());
    // The constructor's axis prints whole numbers.
    EXPECT_EQ(value_labels(DlgGraphAxis{}, 200).front().text, "-90");
}

// Offsets count down from the top. The maximum gives 0, the minimum gives the full height, and
// out-of-range values are clamped. 333 gives (1000 - 333) * 100 / 1000 = 66.7, truncated to 66.
// Zero or unset spans give 0.
TEST(ValueOffset, ClampedIntoTheArea) {
    const GraphRange range = make_range(0, 1000);
    EXPECT_EQ(value_offset(range, 1000, 100), 0);
    EXPECT_EQ(value_offset(range, 0, 100), 100);
    EXPECT_EQ(value_offset(range, 2000000, 100), 0);
    EXPECT_EQ(value_offset(range, -5, 100), 100);
    EXPECT_EQ(value_offset(range, 333, 100), 66);
    EXPECT_EQ(value_offset(make_range(7, 7), 7, 100), 0);
    EXPECT_EQ(value_offset(unset_range(), 0, 100), 0);
}

// Curves over a hand-made hour: range 0..1000 on a 100-pixel plot, so an offset is (1000 - v) / 10.
class Curves : public ::testing::Test {
protected:
    void SetUp() override { testing::add_hours(store, 1); }

    // Rebuilds the window and both value indexers for the given second and span. It then plans
    // either the three sensor curves against a 500 reference with the flat-column mark, or the
    // speed curve against a zero reference without it.
    CurvePlan plan(const GraphRect& area, std::int32_t current, std::int32_t span, bool sensor = true) {
        window = visible_window(current, span, false);
        // The indexers live in optionals so that each call can re-emplace them over a new window
        // while the plan input points at them.
        sensor_values.emplace(&store, window.start, window.end - window.start);
        speed_values.emplace(&store, window.start, window.end - window.start);
        CurveInput input;
        input.values = sensor ? static_cast<const value_indexer*>(&*sensor_values) : &*speed_values;
        input.reference = sensor ? static_cast<const axis_indexer*>(&sensor_reference) : &speed_reference;
        input.range = make_range(0, 1000);
        input.area = area;
        input.window = window;
        input.timeline = timeline;
        input.span = span;
        input.hour_count = store.hour_count();
        input.flat_column_mark = sensor;
        CurvePlan out;
        plan_curves(input, out);
        return out;
    }

    DataCtrl store;
    GraphRange timeline = make_range(0, 3599);
    SensorSample reference_sample{500, 500, 500};
    GpsSample speed_reference_sample{};
    sensor_axis_indexer sensor_reference{&reference_sample};
    speed_axis_indexer speed_reference{&speed_reference_sample};
    VisibleWindow window;
    std::optional<sensor_value_indexer> sensor_values;
    std::optional<speed_value_indexer> speed_values;
};

TEST_F(Curves, LineModeBridgesGapsWithOneSegment) {
    testing::set_sensor(store, 10, 100, 200, 300);
    testing::set_sensor(store, 11, 1000, 0, 500);
    testing::set_sensor(store, 20, -50, 2000, 500); // clamped to the range
    // Window [0, 100) over 200 pixels puts each second 2 pixels apart, so seconds 10, 11 and 20
    // sit at x 20, 22 and 40. Lines are curve, x1, y1, x2, y2, and second 11 joins second 20
    // directly across the empty seconds.
    const CurvePlan p = plan({0, 0, 200, 100}, 50, 100);
    EXPECT_FALSE(p.bars);
    const std::vector<CurveLine> expected{
        {0, 20, 90, 22, 0},  {1, 20, 80, 22, 100}, {2, 20, 70, 22, 50},
        {0, 22, 0, 40, 100}, {1, 22, 100, 40, 0},  {2, 22, 50, 40, 50},
    };
    EXPECT_EQ(p.lines, expected);
    EXPECT_TRUE(p.fills.empty());
}

TEST_F(Curves, SecondsOutsideTheTimelineAreNotVisited) {
    testing::set_sensor(store, 10, 100, 200, 300);
    testing::set_sensor(store, 11, 1000, 0, 500);
    testing::set_sensor(store, 20, 0, 0, 0);
    timeline = make_range(12, 3599);
    EXPECT_TRUE(plan({0, 0, 200, 100}, 50, 100).lines.empty());
    // The last second of the range is not visited: seconds 10 and 11 give one segment per curve.
    timeline = make_range(0, 12);
    EXPECT_EQ(plan({0, 0, 200, 100}, 50, 100).lines.size(), 3u);
    timeline = make_range(0, 11);
    EXPECT_TRUE(plan({0, 0, 200, 100}, 50, 100).lines.empty());
}

TEST_F(Curves, NoHoursNoCurves) {
    DataCtrl empty;
    CurveInput input;
    const sensor_value_indexer values(&empty, 0, 100);
    input.values = &values;
    input.reference = &sensor_reference;
    input.range = make_range(0, 1000);
    input.area = {0, 0, 200, 100};
    input.window = {0, 100};
    input.timeline = timeline;
    input.span = 100;
    CurvePlan p;
    plan_curves(input, p);
    EXPECT_TRUE(p.lines.empty());
    EXPECT_TRUE(p.fills.empty());
}

TEST_F(Curves, BarModeOneColumnPerPixelWithFlatMark) {
    testing::set_sensor(store, 0, 600, 500, 500); // offsets 40 50 50
    testing::set_sensor(store, 1, 400, 500, 500); // same column, larger score: chosen
    testing::set_sensor(store, 2, 500, 500, 500); // on the reference line
    testing::set_sensor(store, 4, 0, 1000, 500);
    // Window [0, 100) over 50 pixels: two seconds a column.
    const CurvePlan p = plan({0, 0, 50, 100}, 50, 100);
    EXPECT_TRUE(p.bars);
    // Fills are a curve and a rectangle. A bar is drawn only where the chosen value leaves the
    // reference, and a column lying wholly on it gets a single one-pixel mark, for Z.
    const std::vector<CurveFill> expected{
        {0, {0, 50, 1, 60}},  // column 0: X from the reference down to 400
        {2, {1, 50, 2, 51}},  // column 1 lies on the reference: one Z pixel
        {0, {2, 50, 3, 100}}, // last column: X at 0, Y at 1000
        {1, {2, 0, 3, 50}},
    };
    EXPECT_EQ(p.fills, expected);
    EXPECT_TRUE(p.lines.empty());
}

TEST_F(Curves, SpeedBarsFromZeroAndNoFlatMark) {
    testing::set_speed(store, 0, 500);
    testing::set_speed(store, 2, 0);
    testing::set_speed(store, 4, 900);
    // The speed reference is zero, at offset 100, so speed bars grow up from the bottom: 500 fills
    // 50..100 and 900 fills 10..100.
    const CurvePlan p = plan({0, 0, 50, 100}, 50, 100, false);
    // The column at 0 km/h (pixel 1) stays blank.
    const std::vector<CurveFill> expected{
        {0, {0, 50, 1, 100}},
        {0, {2, 10, 3, 100}},
    };
    EXPECT_EQ(p.fills, expected);
}

TEST_F(Curves, MainDialogSpansChooseLinesOrBars) {
    for (int s = 0; s < 3600; ++s) {
        testing::set_sensor(store, s, 500 + s % 7, 500, 400);
    }
    const GraphRect plot{30, 0, 546, 133};
    // 120 seconds over 516 pixels gives lines. The longer spans put more than one second in each
    // pixel column and give bars.
    EXPECT_FALSE(plan(plot, 1800, 120).bars);
    EXPECT_FALSE(plan(plot, 1800, 120).lines.empty());
    for (int span : {600, 3600, 14400}) {
        const CurvePlan p = plan(plot, 1800, span);
        EXPECT_TRUE(p.bars) << span;
        // At most one bar per pixel column and curve.
        EXPECT_LE(p.fills.size(), 3u * 516u) << span;
        for (const CurveFill& f : p.fills) {
            EXPECT_GE(f.rect.left, plot.left);
            EXPECT_LE(f.rect.right, plot.right);
            EXPECT_GE(f.rect.top, plot.top);
            EXPECT_LE(f.rect.bottom, plot.bottom);
        }
    }
}

TEST(DragStep, ShareOfTheSpanTruncated) {
    // The step is span * pixels / width, truncated toward zero. So 120 * 129 / 516 = 30, 5 pixels
    // give 1.16 and so 1, 14400 / 546 = 26.4 gives 26, and a zero width gives 0.
    EXPECT_EQ(drag_step(120, 129, 516), 30);
    EXPECT_EQ(drag_step(120, -129, 516), -30);
    EXPECT_EQ(drag_step(120, 4, 516), 0);
    EXPECT_EQ(drag_step(120, 5, 516), 1);
    EXPECT_EQ(drag_step(14400, 1, 546), 26);
    EXPECT_EQ(drag_step(120, 50, 0), 0);
}

} // namespace
} // namespace trevik
