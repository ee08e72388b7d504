// The graph drawn off screen at its size in the main dialog (546 x 166: a 516-pixel plot right of
// the 30-pixel label column, 133 pixels high, and the event area below it), and dragged with a
// fake host.
#include "dlg_graph.h"

#include "graph_geometry.h"
#include "graph_host.h"

#include "data_ctrl.h"
#include "review_test_support.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trevik::DataCtrl;
namespace support = trevik::testing;

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 255, 0);
const QColor kLabelGrey(32, 32, 32);
const QColor kEventGrey(64, 64, 64);

QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// The graph as the main dialog sets it up.
class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        graph.resize(546, 166);
        graph.SetDataCtrl(&store);
        graph.SetGSensorRange(-2000, 2150);
        graph.SetGraphMode(0);
        graph.SetSpeedRange(0, 21000);
        graph.SetGraphMode(0);
    }

    // One hour with the same sample every second, loaded as the main dialog does after a load.
    void load_constant_hour(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t speed) {
        support::add_hours(store, 1);
        for (int s = 0; s < 3600; ++s) {
            support::set_sensor(store, s, x, y, z);
            support::set_speed(store, s, speed);
        }
        graph.SetTimelineRange(0, 3599);
        graph.SetCurrentSecond(1800);
    }

    // Rows of the plot column at x drawn in the colour.
    static std::vector<int> rows(const QImage& image, int x, const QColor& colour) {
        std::vector<int> out;
        for (int y = 0; y < 133; ++y) {
            if (pixel(image, x, y) == colour) {
                out.push_back(y);
            }
        }
        return out;
    }

    DataCtrl store;
    CDlgGraph graph;
};

TEST_F(Graph, WithoutStoreSaysSo) {
    graph.SetDataCtrl(nullptr);
    const QImage image = graph.Render();
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            light += pixel(image, x, y).lightness() > 128;
        }
    }
    EXPECT_GT(light, 50);
    EXPECT_EQ(pixel(image, 288, 10), kBlack); // no cursor
}

TEST_F(Graph, EmptyStoreShowsAreasLabelsAndCursor) {
    const QImage image = graph.Render();
    EXPECT_EQ(pixel(image, 2, 53), kLabelGrey); // between two value labels
    EXPECT_EQ(pixel(image, 2, 160), kLabelGrey);
    EXPECT_EQ(pixel(image, 100, 60), kBlack);
    EXPECT_EQ(pixel(image, 100, 150), kEventGrey);
    // The cursor stands in the middle of the plot, from its top to the event area's bottom.
    for (int y : {0, 60, 132, 140, 165}) {
        EXPECT_EQ(pixel(image, 288, y), kRed) << y;
    }
    EXPECT_EQ(pixel(image, 287, 60), kBlack);
    EXPECT_EQ(pixel(image, 289, 60), kBlack);
    // Value labels in white somewhere in the label column.
    int light = 0;
    for (int y = 0; y < 133; ++y) {
        for (int x = 0; x < 30; ++x) {
            light += pixel(image, x, y).lightness() > 128;
        }
    }
    EXPECT_GT(light, 10);
}

TEST_F(Graph, LineModeDrawsEachCurveAtItsValue) {
    load_constant_hour(1000, 0, -1000, 10000);
    const QImage image = graph.Render();
    const trevik::GraphRange range = graph.GSensorRange();
    EXPECT_EQ(rows(image, 100, kRed), std::vector<int>{trevik::value_offset(range, 1000, 133)});
    EXPECT_EQ(rows(image, 100, kYellow), std::vector<int>{trevik::value_offset(range, 0, 133)});
    EXPECT_EQ(rows(image, 100, kGreen), std::vector<int>{trevik::value_offset(range, -1000, 133)});
}

TEST_F(Graph, BarModeFillsFromTheHourMean) {
    load_constant_hour(1000, 0, -1000, 10000);
    store.mean_sample = {0, 0, 0};
    graph.SetSpan(600);
    const QImage image = graph.Render();
    const trevik::GraphRange range = graph.GSensorRange();
    const int one_g = trevik::value_offset(range, 1000, 133);
    const int zero = trevik::value_offset(range, 0, 133);
    const int minus_one_g = trevik::value_offset(range, -1000, 133);
    std::vector<int> red;
    for (int y = one_g; y < zero; ++y) {
        red.push_back(y);
    }
    std::vector<int> green;
    for (int y = zero; y < minus_one_g; ++y) {
        green.push_back(y);
    }
    for (int x : {40, 100, 400, 540}) {
        EXPECT_EQ(rows(image, x, kRed), red) << x;
        EXPECT_EQ(rows(image, x, kGreen), green) << x;
        EXPECT_TRUE(rows(image, x, kYellow).empty()) << x;
    }
}

TEST_F(Graph, SpeedModeDrawsOneYellowCurve) {
    load_constant_hour(1000, 0, -1000, 10000);
    graph.SetGraphMode(1);
    const QImage image = graph.Render();
    const int y = trevik::value_offset(graph.SpeedRange(), 10000, 133);
    EXPECT_EQ(rows(image, 100, kYellow), std::vector<int>{y});
    EXPECT_TRUE(rows(image, 100, kRed).empty());
    EXPECT_TRUE(rows(image, 100, kGreen).empty());
}

TEST_F(Graph, ModeSwitchChangesTheValueLabels) {
    const QImage g = graph.Render().copy(0, 0, 30, 133);
    graph.SetGraphMode(1);
    const QImage speed = graph.Render().copy(0, 0, 30, 133);
    graph.SetGraphMode(0);
    EXPECT_NE(g, speed);
    EXPECT_EQ(graph.Render().copy(0, 0, 30, 133), g);
}

TEST_F(Graph, EventBandsInTheirColours) {
    load_constant_hour(0, 0, 0, 0);
    support::add_event(store, 1790, 1799, 5); // parking shock: red
    support::add_event(store, 1700, 1759, 9); // unknown type, partly before the window
    const QImage image = graph.Render();
    // Window 1740..1860: x(1795) = 30 + 236, two pixels left.
    EXPECT_EQ(pixel(image, 264, 164), QColor(255, 0, 0));
    EXPECT_EQ(pixel(image, 31, 164), QColor(255, 255, 224));
    EXPECT_EQ(pixel(image, 200, 164), kEventGrey);
    EXPECT_EQ(graph.Events().size(), 2u);
}

TEST_F(Graph, TimeScaleLabelsOnlyAfterTheFirstSecond) {
    load_constant_hour(0, 0, 0, 0);
    graph.SetCurrentSecond(0);
    const QImage image = graph.Render();
    // Only the start label and ticks right of the middle: the left of the event area stays grey
    // apart from the start label, which ends at the cursor.
    for (int x = 32; x < 200; ++x) {
        for (int y = 134; y < 166; ++y) {
            ASSERT_EQ(pixel(image, x, y), kEventGrey) << x << "," << y;
        }
    }
    int white = 0;
    for (int x = 290; x < 546; ++x) {
        for (int y = 134; y < 166; ++y) {
            white += pixel(image, x, y) == QColor(Qt::white);
        }
    }
    EXPECT_GT(white, 20);
}

class FakeHost final : public trevik::GraphHost {
public:
    void SetPlaybackState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void SetTimelineSecond(std::int32_t second) override {
        calls.push_back("second " + std::to_string(second));
    }
    void UpdateCurrentDateTime() override { calls.push_back("update"); }
    void SeekCurrentSecond() override { calls.push_back("seek"); }
    std::vector<std::string> calls;
};

void send_mouse(QWidget& widget, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPointF local(x, 60);
    QMouseEvent event(type, local, widget.mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

TEST_F(Graph, DragMovesTheHostsSecondAndReopens) {
    load_constant_hour(0, 0, 0, 0);
    FakeHost host;
    graph.SetHost(&host);
    send_mouse(graph, QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    // A quarter of the width to the right with the 120 s span: 30 seconds back.
    send_mouse(graph, QEvent::MouseMove, 237, Qt::NoButton, Qt::LeftButton);
    send_mouse(graph, QEvent::MouseButtonRelease, 237, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(graph.CurrentSecond(), 1770);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"state 5", "second 1770", "update", "seek", "state 2"}));
}

TEST_F(Graph, NotInteractiveIgnoresTheMouse) {
    load_constant_hour(0, 0, 0, 0);
    FakeHost host;
    graph.SetHost(&host);
    graph.SetInteractive(false);
    send_mouse(graph, QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    send_mouse(graph, QEvent::MouseMove, 400, Qt::NoButton, Qt::LeftButton);
    send_mouse(graph, QEvent::MouseButtonRelease, 400, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(graph.CurrentSecond(), 1800);
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
