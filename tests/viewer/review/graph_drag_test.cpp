/*
 * Drives GraphDrag with a recording fake host and checks both the timeline second it computes
 * while dragging and the exact order of host calls. Press asks for state 5. Each move that shifts
 * the second by a whole second clamps it into the timeline and reports it. Release updates the
 * date and time, seeks, and asks for state 2.
 */
#include "graph_drag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevik {
namespace {

// Records what the graph asks of its host.
class FakeHost final : public GraphHost {
public:
    void SetPlaybackState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void SetTimelineSecond(std::int32_t second) override {
        calls.push_back("second " + std::to_string(second));
    }
    void UpdateCurrentDateTime() override { calls.push_back("update"); }
    void SeekCurrentSecond() override { calls.push_back("seek"); }
    // Host calls in the order made, as short strings that the tests compare whole.
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(GraphDrag, PressMovesAndReleaseReopen) {
    FakeHost host;
    GraphDrag drag;
    std::int32_t current = 1000;
    const GraphRange timeline = make_range(0, 7199);
    drag.press(&host, 100, kMouseLeftButton);
    EXPECT_EQ(host.calls, (Calls{"state 5"}));
    // A quarter of the width to the right with a 120 s span: 30 seconds back.
    EXPECT_TRUE(drag.move(&host, 229, kMouseLeftButton, current, 120, 516, timeline, false));
    EXPECT_EQ(current, 970);
    EXPECT_EQ(drag.anchor_x(), 229);
    // Less than a second keeps the anchor, so slow moves add up.
    EXPECT_FALSE(drag.move(&host, 231, kMouseLeftButton, current, 120, 516, timeline, false));
    EXPECT_EQ(drag.anchor_x(), 229);
    // 234 - 229 = 5 pixels is 120 * 5 / 516 = 1.16 seconds, truncated to one second back.
    EXPECT_TRUE(drag.move(&host, 234, kMouseLeftButton, current, 120, 516, timeline, false));
    EXPECT_EQ(current, 969);
    // To the left goes forward.
    EXPECT_TRUE(drag.move(&host, 105, kMouseLeftButton, current, 120, 516, timeline, false));
    EXPECT_EQ(current, 999);
    drag.release(&host, 105, 0);
    EXPECT_EQ(host.calls,
              (Calls{"state 5", "second 970", "second 969", "second 999", "update", "seek", "state 2"}));
}

TEST(GraphDrag, MovesWithoutTheLeftButtonChangeNothing) {
    FakeHost host;
    GraphDrag drag;
    std::int32_t current = 1000;
    drag.press(&host, 100, kMouseLeftButton);
    // The move is ignored, and the last seen mouse flags become 0.
    EXPECT_FALSE(drag.move(&host, 400, 0, current, 120, 516, make_range(0, 7199), false));
    EXPECT_EQ(current, 1000);
    EXPECT_EQ(drag.last_flags(), 0u);
    EXPECT_EQ(host.calls, (Calls{"state 5"}));
}

TEST(GraphDrag, StaysInsideTheTimeline) {
    FakeHost host;
    GraphDrag drag;
    std::int32_t current = 100;
    const GraphRange timeline = make_range(90, 200);
    drag.press(&host, 0, kMouseLeftButton);
    // A full width at span 14400 asks for 14400 seconds back from 100. The result is clamped to
    // the timeline's first second, 90, and the opposite move is clamped to its last, 200.
    EXPECT_TRUE(drag.move(&host, 516, kMouseLeftButton, current, 14400, 516, timeline, false));
    EXPECT_EQ(current, 90);
    EXPECT_TRUE(drag.move(&host, 0, kMouseLeftButton, current, 14400, 516, timeline, false));
    EXPECT_EQ(current, 200);
    EXPECT_EQ(host.calls, (Calls{"state 5", "second 90", "second 200"}));
}

TEST(GraphDrag, PageModeTurnsTheDirection) {
    GraphDrag drag;
    std::int32_t current = 1000;
    // A null host is passed throughout, so only the arithmetic is checked. In page mode a move to
    // the right goes forward: 1000 + 30 = 1030.
    drag.press(nullptr, 100, kMouseLeftButton);
    EXPECT_TRUE(drag.move(nullptr, 229, kMouseLeftButton, current, 120, 516, make_range(0, 7199), true));
    EXPECT_EQ(current, 1030);
    drag.release(nullptr, 229, 0);
}

TEST(GraphDrag, PressWithoutMovementStillReopens) {
    FakeHost host;
    GraphDrag drag;
    drag.press(&host, 50, kMouseLeftButton);
    drag.release(&host, 50, 0);
    EXPECT_EQ(host.calls, (Calls{"state 5", "update", "seek", "state 2"}));
}

} // namespace
} // namespace trevik
