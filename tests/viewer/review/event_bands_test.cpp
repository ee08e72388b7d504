#include "event_bands.h"

#include "data_ctrl.h"
#include "review_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trevik {
namespace {

// The event area of the graph in the main dialog: 516 pixels for the visible span.
constexpr GraphRect kArea{30, 133, 546, 166};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};

TEST(EventBands, OneSecondEventIsOneSecondWideAndTwoPixelsLeft) {
    const NaEvent event{.type = 4, .start = 10, .end = 10};
    const EventBand band = event_band(event, kArea, {0, 120}, make_range(0, 7199));
    // x(10) = 30 + 43, x(11) = 30 + 47.
    EXPECT_EQ(band.rect, (GraphRect{71, 133, 75, 166}));
    EXPECT_EQ(band.colour, (Colour{179, 226, 177}));
}

TEST(EventBands, CutAtTheTimelineAndTheWindow) {
    const GraphRange timeline = make_range(100, 7199);
    const VisibleWindow window{40, 160}; // the timeline begins at the middle: x(100) = 288
    struct Case {
        std::int32_t start, end;
        GraphRect rect;
    };
    const Case cases[] = {
        {20, 119, {286, 133, 372, 166}},  // starts before the timeline: cut at its first second
        {150, 400, {501, 133, 544, 166}}, // runs past the window: cut at its end
        {100, 100, {286, 133, 290, 166}},
    };
    for (const Case& c : cases) {
        const NaEvent event{.type = 0, .start = c.start, .end = c.end};
        EXPECT_EQ(event_band(event, kArea, window, timeline).rect, c.rect) << c.start << ".." << c.end;
    }
}

TEST(EventBands, CollectedFromTheStoreInListOrder) {
    DataCtrl store;
    testing::add_hours(store, 2);
    testing::add_event(store, 10, 69, 0);   // before the window
    testing::add_event(store, 200, 259, 7); // unknown type: light yellow
    testing::add_event(store, 230, 235, 5);
    testing::add_event(store, 400, 459, 1); // after the window
    std::vector<NaEvent> events;
    const auto bands = plan_event_bands(events, store, kArea, {120, 240}, make_range(0, 7199));
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(bands.size(), 2u);
    std::vector<Colour> colours{bands[0].colour, bands[1].colour};
    std::sort(colours.begin(), colours.end(), [](Colour a, Colour b) { return a.g < b.g; });
    EXPECT_EQ(colours[0], (Colour{255, 0, 0}));
    EXPECT_EQ(colours[1], (Colour{255, 255, 224}));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(bands[i], event_band(events[i], kArea, {120, 240}, make_range(0, 7199)));
    }
    // The list is refilled at every call.
    plan_event_bands(events, store, kArea, {1000, 1120}, make_range(0, 7199));
    EXPECT_TRUE(events.empty());
}

TEST(TickStep, FollowsTheSpan) {
    const std::pair<int, int> cases[] = {{120, 10},   {121, 60},    {600, 60},     {601, 600},
                                         {3600, 600}, {3601, 3600}, {14400, 3600}, {1, 10}};
    for (const auto& [span, step] : cases) {
        EXPECT_EQ(tick_step(span), step) << span;
    }
}

// A font of fixed advance: six pixels a character, twelve high.
TextSize narrow(std::string_view text) {
    return {static_cast<int>(text.size()) * 6, 12};
}
TextSize wide(std::string_view text) {
    return {static_cast<int>(text.size()) * 30, 12};
}

class TimeScale : public ::testing::Test {
protected:
    std::vector<ScaleText> scale(std::int32_t current, std::int32_t span,
                                 const TextMeasure& measure = narrow) {
        TimeScaleInput input;
        input.store = &store;
        input.area = kArea;
        input.window = visible_window(current, span, false);
        input.timeline = timeline;
        input.span = span;
        return plan_time_scale(input, {}, measure);
    }
    // The white tick labels.
    static std::vector<std::string> labels(const std::vector<ScaleText>& texts) {
        std::vector<std::string> out;
        for (const ScaleText& t : texts) {
            if (t.clip && t.colour == kWhite) {
                out.push_back(t.text);
            }
        }
        return out;
    }

    DataCtrl store;
    GraphRange timeline = make_range(0, 5 * 3600 - 1);
    void SetUp() override { testing::add_hours(store, 5); }
};

TEST_F(TimeScale, LabelsOfTheMainDialogSpans) {
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels(scale(60, 120)), (Labels{"| 10s", "| 20s", "| 30s", "| 40s", "| 50s", "| 00s", "| 10s",
                                              "| 20s", "| 30s", "| 40s", "| 50s"}));
    EXPECT_EQ(labels(scale(300, 600)),
              (Labels{"| 01m", "| 02m", "| 03m", "| 04m", "| 05m", "| 06m", "| 07m", "| 08m", "| 09m"}));
    EXPECT_EQ(labels(scale(1800, 3600)), (Labels{"| 10m", "| 20m", "| 30m", "| 40m", "| 50m"}));
    // The hours of the hour list: 09:00 is second 0.
    EXPECT_EQ(labels(scale(7200, 14400)), (Labels{"| 10h", "| 11h", "| 12h"}));
    // Cells too narrow for the unit drop it.
    EXPECT_EQ(labels(scale(7200, 14400, wide)), (Labels{"| 10", "| 11", "| 12"}));
}

TEST_F(TimeScale, TickCellsWithShadow) {
    const auto texts = scale(60, 120);
    ASSERT_GE(texts.size(), 2u);
    // x(10) - 3 to x(20) - 3, inside the inset label box.
    EXPECT_EQ(texts[0], (ScaleText{{71, 139, 113, 161}, "| 10s", kBlack, 0, true}));
    EXPECT_EQ(texts[1], (ScaleText{{70, 138, 113, 161}, "| 10s", kWhite, 0, true}));
}

TEST_F(TimeScale, StartLabelAtTheFirstSecond) {
    const auto texts = scale(0, 120);
    ASSERT_FALSE(texts.empty());
    // "Start |" ends half a bar right of x(0) = 288, so its bar sits on the first second.
    EXPECT_EQ(texts[0], (ScaleText{{249, 138, 291, 150}, "Start |", kWhite, kTextRight, false}));
    EXPECT_EQ(labels(texts), (std::vector<std::string>{"| 10s", "| 20s", "| 30s", "| 40s", "| 50s"}));
    for (const ScaleText& t : texts) {
        EXPECT_GE(t.rect.left, 249);
    }
}

TEST_F(TimeScale, EndLabelAtTheLastSecond) {
    const std::int32_t last = timeline.maximum;
    const auto texts = scale(last, 120);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], (ScaleText{{285, 138, 315, 150}, "| End", kWhite, kTextLeft, false}));
    EXPECT_EQ(labels(texts), (std::vector<std::string>{"| 00s", "| 10s", "| 20s", "| 30s", "| 40s"}));
}

TEST_F(TimeScale, LabelsThatWouldLeaveTheAreaAreNotDrawn) {
    // The start label of a window beginning 20 seconds before the timeline would stick out left.
    timeline = make_range(20, 5 * 3600 - 1);
    const auto has = [](const std::vector<ScaleText>& texts, const std::string& text) {
        return std::any_of(texts.begin(), texts.end(), [&](const ScaleText& t) { return t.text == text; });
    };
    EXPECT_TRUE(has(scale(70, 120), "Start |"));  // x(20) - 39 = 34
    EXPECT_FALSE(has(scale(75, 120), "Start |")); // x(20) - 39 = 12
    timeline = make_range(0, 100);
    EXPECT_TRUE(has(scale(90, 120), "| End"));
    EXPECT_FALSE(has(scale(45, 120), "| End")); // would end at 551
}

TEST_F(TimeScale, NothingWithoutHours) {
    DataCtrl empty;
    TimeScaleInput input;
    input.store = &empty;
    input.area = kArea;
    input.window = {0, 120};
    input.timeline = timeline;
    input.span = 120;
    EXPECT_TRUE(plan_time_scale(input, {}, narrow).empty());
}

TEST_F(TimeScale, PageModeStartsAtThePage) {
    TimeScaleInput input;
    input.store = &store;
    input.area = kArea;
    input.window = visible_window(130, 120, true); // [120, 240]
    input.timeline = timeline;
    input.span = 120;
    input.page_mode = true;
    std::vector<std::string> got = labels(plan_time_scale(input, {}, narrow));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "| 00s"); // second 120 itself is labelled in page mode
    EXPECT_EQ(got.size(), 12u);
}

} // namespace
} // namespace trevik
