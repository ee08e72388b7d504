#pragma once
// CDlgGraph: the strip chart under the player. For a window of seconds centred on the current
// playback second it draws the three G-sensor curves or the speed curve, the recorded events of
// that window as coloured bands with a time scale, and a red cursor at the current second.
// Dragging it moves the playback position through its host.

#include "event_bands.h"
#include "graph_drag.h"
#include "graph_geometry.h"
#include "graph_host.h"

#include "data_ctrl.h"
#include "na_event.h"
#include "records.h"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <vector>

// A picture drawn at 1:1 into the chart's top-left corner instead of the black plot background.
struct GraphBackground {
    QPixmap bitmap;
    QRect source;
};

class CDlgGraph : public QWidget {
public:
    static constexpr int kTemplateId = 130;
    static constexpr int kDefaultSpan = 120;
    static constexpr int kLabelColumnWidth = 30;

    explicit CDlgGraph(QWidget* parent = nullptr);
    ~CDlgGraph() override;

    // 0 G-sensor, any other value speed: copies that mode's range, scale, label step and format
    // into the value axis. Does not repaint.
    void SetGraphMode(int mode);
    int GraphMode() const { return m_mode; }
    const trevik::DlgGraphAxis& Axis() const { return m_axis; }

    // The window told about drags; not owned, may be null.
    void SetHost(trevik::GraphHost* host) { m_host = host; }
    // The recording index the chart reads on every paint; not owned.
    void SetDataCtrl(const trevik::DataCtrl* store) { m_store = store; }
    const trevik::DataCtrl* DataCtrl() const { return m_store; }

    void SetGSensorRange(std::int32_t minimum, std::int32_t maximum);
    void SetSpeedRange(std::int32_t minimum, std::int32_t maximum);
    const trevik::GraphRange& GSensorRange() const { return m_gRange; }
    const trevik::GraphRange& SpeedRange() const { return m_speedRange; }

    void SetEventAreaShown(bool shown) { m_eventAreaShown = shown; }
    void SetValueLabelsShown(bool shown) { m_valueLabelsShown = shown; }
    void SetInteractive(bool on) { m_interactive = on; }

    // Seconds shown across the chart.
    void SetSpan(std::int32_t seconds) { m_span = seconds; }
    std::int32_t Span() const { return m_span; }
    // First and last timeline second of what is loaded.
    void SetTimelineRange(std::int32_t first, std::int32_t last) {
        m_timeline = trevik::make_range(first, last);
    }
    const trevik::GraphRange& TimelineRange() const { return m_timeline; }
    void SetCurrentSecond(std::int32_t second) { m_current = second; }
    std::int32_t CurrentSecond() const { return m_current; }

    // Repaints when interactive, as every writer of the members above does afterwards.
    void Refresh();

    // The chart as a paint draws it.
    QImage Render();

    // The events of the last paint's window.
    const std::vector<trevik::NaEvent>& Events() const { return m_events; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DrawChart(QPainter& painter);
    void DrawValueLabels(QPainter& painter, const trevik::GraphRect& column);
    void DrawCurves(QPainter& painter, const trevik::GraphRect& plot, const trevik::VisibleWindow& window);
    void DrawEventBands(QPainter& painter, const trevik::GraphRect& area,
                        const trevik::VisibleWindow& window);
    void DrawTimeScale(QPainter& painter, const trevik::GraphRect& area, const trevik::VisibleWindow& window);

    trevik::DlgGraphAxis m_axis;
    int m_mode = 0;
    std::int32_t m_span = kDefaultSpan;
    trevik::SensorSample m_gReference;
    trevik::GpsSample m_speedReference;
    trevik::GraphRange m_gRange;
    trevik::GraphRange m_speedRange;
    bool m_eventAreaShown = true;
    bool m_valueLabelsShown = true;
    // Page mode, the margins and the background picture keep their values at construction: nothing
    // in the viewer changes them.
    bool m_pageMode = false;
    trevik::GraphMargins m_margins;
    const GraphBackground* m_background = nullptr;
    bool m_interactive = true;
    trevik::TimeScaleStyle m_scaleStyle;
    int m_labelColumnWidth = kLabelColumnWidth;
    trevik::GraphRange m_timeline = trevik::unset_range();
    std::int32_t m_current = 0;
    const trevik::DataCtrl* m_store = nullptr;
    std::vector<trevik::NaEvent> m_events;
    trevik::GraphDrag m_drag;
    trevik::GraphHost* m_host = nullptr;
};
