/*
 * Draws the strip chart: each paint renders the whole chart into an off-screen image and copies it
 * to the widget in one block. DrawChart lays out the client area, then draws the background, value
 * labels, the curves of the visible window, the event bands with their time scale and the cursor
 * line, in that order, so later layers cover earlier ones. The value axis is rebuilt only by
 * SetGraphMode, from whichever G-sensor and speed ranges are stored at that moment. Mouse presses,
 * moves and releases go to the drag helper together with the host, and the chart repaints when a
 * move reports a change. Without a data store the chart shows only a notice.
 */
#include "dlg_graph.h"

#include "gdi_using.h"

#include "viewer/ui_helpers.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <climits>

using namespace trevik;

namespace {

constexpr QColor kLabelColumnColour(32, 32, 32);
constexpr QColor kEventAreaColour(64, 64, 64);
constexpr QColor kCursorColour(255, 0, 0);
constexpr int kValueLabelFontHeight = 14;
constexpr int kTimeScaleFontHeight = 16;

// The right and bottom edges come from GraphRect's width() and height(), not from its right and
// bottom fields.
QRect to_qrect(const GraphRect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}
QColor to_qcolor(const Colour& c) {
    return QColor(c.r, c.g, c.b);
}

// The window's font at a pixel height.
// Font heights here are the platform's positive heights: the whole line, not the letters.
QFont sized_font(const QFont& base, int height) {
    return font_of_cell_height(base, height);
}

// The low two bits choose the horizontal alignment and the vertical mask chooses the vertical one;
// any other value falls back to left or top. For example, kTextRight with kTextBottom and clip
// false gives AlignRight, AlignBottom, TextSingleLine and TextDontClip.
int qt_text_flags(int flags, bool clip) {
    int qt = Qt::TextSingleLine;
    switch (flags & 0x3) {
    case kTextCenter:
        qt |= Qt::AlignHCenter;
        break;
    case kTextRight:
        qt |= Qt::AlignRight;
        break;
    default:
        qt |= Qt::AlignLeft;
        break;
    }
    switch (flags & kTextVerticalMask) {
    case kTextVCenter:
        qt |= Qt::AlignVCenter;
        break;
    case kTextBottom:
        qt |= Qt::AlignBottom;
        break;
    default:
        qt |= Qt::AlignTop;
        break;
    }
    if (!clip) {
        qt |= Qt::TextDontClip;
    }
    return qt;
}

// Only the left button's held state is passed on; any other button gives 0.
std::uint32_t mouse_flags(const QMouseEvent& event) {
    return (event.buttons() & Qt::LeftButton) != 0 ? kMouseLeftButton : 0u;
}

} // namespace

CDlgGraph::CDlgGraph(QWidget* parent) : QWidget(parent) {
    // The constructor's ranges; the main dialog sets its own before the graph is shown.
    m_gRange = unset_range();
    m_gRange = make_range(-1500, 1650);
    m_speedRange = unset_range();
    m_speedRange = make_range(-1, 16000);
    // Every pixel is drawn in the paint; nothing is erased first, so repainting every second does
    // not flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Builds the axis from the two ranges just assigned, so it has to come after them.
    SetGraphMode(0);
}

CDlgGraph::~CDlgGraph() = default;

// The axis copies the ranges as they are now; a later SetGSensorRange or SetSpeedRange changes
// nothing shown until this is called again.
void CDlgGraph::SetGraphMode(int mode) {
    m_mode = mode;
    m_axis = graph_axis_for_mode(mode, m_gRange, m_speedRange);
}

void CDlgGraph::SetGSensorRange(std::int32_t minimum, std::int32_t maximum) {
    m_gRange = make_range(minimum, maximum);
}

void CDlgGraph::SetSpeedRange(std::int32_t minimum, std::int32_t maximum) {
    m_speedRange = make_range(minimum, maximum);
}

// A non-interactive chart is not repainted here, but Render still draws it on demand.
void CDlgGraph::Refresh() {
    if (m_interactive) {
        update();
    }
}

// The image has the widget's current size and font and starts black, so any area no layer covers
// stays black.
QImage CDlgGraph::Render() {
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font());
    DrawChart(painter);
    return image;
}

void CDlgGraph::paintEvent(QPaintEvent*) {
    // Drawn off screen and copied in one block.
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
}

void CDlgGraph::DrawChart(QPainter& painter) {
    const GraphRect client{0, 0, width(), height()};
    // Without a store no layout is made and nothing else is drawn.
    if (m_store == nullptr) {
        draw_transparent_text(painter, QStringLiteral("Data control is not associated."), Qt::white,
                              to_qrect(client), Qt::AlignCenter | Qt::TextSingleLine);
        return;
    }
    // The flags decide whether label columns and an event area are carved out; has_labels and
    // has_events report which ones exist.
    const GraphLayout layout =
        layout_graph(client, m_eventAreaShown, m_valueLabelsShown, m_margins, m_labelColumnWidth);

    // The background picture is drawn from the origin at 1:1, using only its source rectangle;
    // without one, only the plot area is filled.
    if (m_background != nullptr) {
        painter.drawPixmap(QPoint(0, 0), m_background->bitmap, m_background->source);
    } else {
        painter.fillRect(to_qrect(layout.plot), Qt::black);
    }

    if (layout.has_labels) {
        painter.fillRect(to_qrect(layout.plot_labels), kLabelColumnColour);
        painter.fillRect(to_qrect(layout.event_labels), kLabelColumnColour);
        DrawValueLabels(painter, layout.plot_labels);
    }

    // One window serves the curves, the bands, the scale and the cursor, so all four line up on
    // the same seconds.
    const VisibleWindow window = visible_window(m_current, m_span, m_pageMode);
    DrawCurves(painter, layout.plot, window);

    if (layout.has_events) {
        painter.fillRect(to_qrect(layout.events), kEventAreaColour);
        DrawEventBands(painter, layout.events, window);
        DrawTimeScale(painter, layout.events, window);
    }

    // The cursor runs down through the event area when it is shown and stops one pixel above the
    // bottom value.
    const int x = cursor_x(layout.plot, m_current, window, m_span);
    const int bottom = layout.has_events ? layout.events.bottom : layout.plot.bottom;
    painter.setPen(QPen(kCursorColour, 1));
    painter.drawLine(x, layout.plot.top, x, bottom - 1);
}

// Each label is right-aligned and centred on its y. For example, with a text height of 16, column
// top 10 and label y 40, the band spans 42 to 58; TextDontClip lets the end labels spill past the
// column.
void CDlgGraph::DrawValueLabels(QPainter& painter, const GraphRect& column) {
    gdi_using<bkmode> mode(painter, Qt::TransparentMode);
    gdi_using<QFont> font(painter, sized_font(this->font(), kValueLabelFontHeight));
    const int text_height = QFontMetrics(painter.font()).height();
    for (const ValueLabel& label : value_labels(m_axis, column.height())) {
        const int y = column.top + label.y;
        const QRect band(column.left, y - text_height / 2, column.width(), text_height);
        draw_transparent_text(painter, QString::fromStdString(label.text), Qt::white, band,
                              Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip);
    }
}

void CDlgGraph::DrawCurves(QPainter& painter, const GraphRect& plot, const VisibleWindow& window) {
    // Any other mode leaves the plot with its background only.
    if (m_mode != kGraphModeGSensor && m_mode != kGraphModeSpeed) {
        return;
    }
    // The difference is taken in 64 bits and clamped to 0 through INT_MAX, so a reversed window
    // gives 0 samples and a huge one cannot overflow.
    const std::int32_t count =
        static_cast<std::int32_t>(clamp_to(std::int64_t{window.end} - window.start, 0, INT_MAX));
    sensor_axis_indexer g_reference(&m_gReference);
    speed_axis_indexer speed_reference(&m_speedReference);
    sensor_value_indexer g_values(m_store, window.start, count);
    speed_value_indexer speed_values(m_store, window.start, count);
    std::vector<Colour> colours;

    CurveInput input;
    input.range = m_axis.range;
    input.area = plot;
    input.window = window;
    input.timeline = m_timeline;
    input.span = m_span;
    input.hour_count = m_store->hour_count();
    // The reference indexers point at these members, so they must be filled before plan_curves
    // reads them: the store's mean sample for the G-sensor, speed 0 otherwise.
    if (m_mode == kGraphModeGSensor) {
        m_gReference = m_store->mean_sample;
        input.values = &g_values;
        input.reference = &g_reference;
        input.flat_column_mark = true;
        colours.assign(kGSensorCurveColours.begin(), kGSensorCurveColours.end());
    } else {
        m_speedReference.speed = 0;
        input.values = &speed_values;
        input.reference = &speed_reference;
        input.flat_column_mark = false;
        colours.push_back(kSpeedCurveColour);
    }

    CurvePlan plan;
    plan_curves(input, plan);

    // There is one pen per colour; lines look theirs up through pen_at, and fills whose curve
    // index has no colour are skipped.
    safe_array<QPen> pens(colours.size());
    for (std::size_t j = 0; j < colours.size(); ++j) {
        if (QPen* pen = pens.get(static_cast<long long>(j))) {
            *pen = QPen(to_qcolor(colours[j]), 1);
        }
    }
    for (const CurveLine& line : plan.lines) {
        painter.setPen(pen_at(pens, line.curve));
        painter.drawLine(line.x1, line.y1, line.x2, line.y2);
    }
    for (const CurveFill& fill : plan.fills) {
        const auto j = static_cast<std::size_t>(fill.curve);
        if (j < colours.size()) {
            painter.fillRect(to_qrect(fill.rect), to_qcolor(colours[j]));
        }
    }
}

void CDlgGraph::DrawEventBands(QPainter& painter, const GraphRect& area, const VisibleWindow& window) {
    for (const EventBand& band : plan_event_bands(m_events, *m_store, area, window, m_timeline)) {
        painter.fillRect(to_qrect(band.rect), to_qcolor(band.colour));
    }
}

void CDlgGraph::DrawTimeScale(QPainter& painter, const GraphRect& area, const VisibleWindow& window) {
    // A store with no hours gets no time scale.
    if (m_store->hour_count() <= 0) {
        return;
    }
    {
        gdi_using<bkmode> mode(painter, Qt::TransparentMode);
        gdi_using<QFont> font(painter, sized_font(this->font(), kTimeScaleFontHeight));
        const QFontMetrics metrics(painter.font());
        // Sizes are measured in the 16-pixel font: the horizontal advance and the line height.
        const TextMeasure measure = [&metrics](std::string_view text) {
            const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            return TextSize{metrics.horizontalAdvance(q), metrics.height()};
        };
        TimeScaleInput input;
        input.store = m_store;
        input.area = area;
        input.window = window;
        input.timeline = m_timeline;
        input.span = m_span;
        input.page_mode = m_pageMode;
        for (const ScaleText& text : plan_time_scale(input, m_scaleStyle, measure)) {
            draw_transparent_text(painter, QString::fromStdString(text.text), to_qcolor(text.colour),
                                  to_qrect(text.rect), qt_text_flags(text.flags, text.clip));
        }
    }
    painter.setBackgroundMode(Qt::OpaqueMode);
}

void CDlgGraph::mousePressEvent(QMouseEvent* event) {
    // Handled here: the main dialog would take a press that reached it as a window move.
    event->accept();
    if (!m_interactive || event->button() != Qt::LeftButton) {
        return;
    }
    m_drag.press(m_host, event->position().toPoint().x(), mouse_flags(*event));
}

void CDlgGraph::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!m_interactive) {
        return;
    }
    // The margins are excluded, so the drag relates pixel movement to the plot's width only.
    const int chart_width = width() - m_margins.left - m_margins.right;
    if (m_drag.move(m_host, event->position().toPoint().x(), mouse_flags(*event), m_current, m_span,
                    chart_width, m_timeline, m_pageMode)) {
        update();
    }
}

void CDlgGraph::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!m_interactive || event->button() != Qt::LeftButton) {
        return;
    }
    // The repaint is queued before the release is forwarded.
    update();
    m_drag.release(m_host, event->position().toPoint().x(), mouse_flags(*event));
}
