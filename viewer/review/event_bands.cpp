/*
 * Turns the visible window of the recording into drawing plans for the event area: a coloured
 * rectangle for each event that overlaps the window, and the texts of the time scale. Seconds
 * become x positions through second_x over the window's start and end. plan_event_bands refills
 * the caller's event list from the store and maps each event through event_band, while
 * plan_time_scale adds start and end labels where the window passes the recording and one label
 * per tick cell. Text sizes come from the caller's measure function; nothing is painted here.
 */
#include "event_bands.h"

#include "event_timeline.h"

#include <cstdio>
#include <utility>

namespace trevik {

EventBand event_band(const NaEvent& event, const GraphRect& area, const VisibleWindow& window,
                     const GraphRange& timeline) {
    // Clamps first to the timeline range and then to the window, so a band reaches past neither.
    const auto cut = [&](std::int64_t second) {
        return clamp_to(clamp_to(second, timeline.minimum, timeline.maximum), window.start, window.end);
    };
    const std::int64_t a = cut(event.start);
    // One past the end second so the band covers the event's last second; widened first so the
    // addition is done in 64 bits.
    const std::int64_t b = cut(std::int64_t{event.end} + 1);
    int x1 = second_x(area, a, window.start, window.end) - 2;
    int x2 = second_x(area, b, window.start, window.end) - 2;
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    // Only the colour of the fallback pair is used.
    static const EventColourPair fallback{0, event_fallback_colour};
    return {{x1, area.top, x2, area.bottom}, find_event_colour(event.type, fallback).colour};
}

std::vector<EventBand> plan_event_bands(std::vector<NaEvent>& events, const DataCtrl& store,
                                        const GraphRect& area, const VisibleWindow& window,
                                        const GraphRange& timeline) {
    collect_overlapping_events(events, store, window.start, window.end);
    std::vector<EventBand> bands;
    bands.reserve(events.size());
    for (const NaEvent& event : events) {
        bands.push_back(event_band(event, area, window, timeline));
    }
    return bands;
}

// Strictly greater comparisons: a span of 900 gives 600, a span of exactly 120 gives 10.
std::int32_t tick_step(std::int32_t span) {
    if (span > 3600) {
        return 3600;
    }
    if (span > 600) {
        return 600;
    }
    if (span > 120) {
        return 60;
    }
    return 10;
}

namespace {

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};

// A text placed at a point as its placement bits say, within a box from top as high as height.
GraphRect place_at(TextSize size, int x, int top, int height, int flags) {
    // Only the low two bits choose the horizontal placement, e.g. width 40 centred on x 100 starts
    // at 80.
    int left = x;
    if ((flags & 0x3) == kTextCenter) {
        left = x - size.width / 2;
    } else if ((flags & 0x3) == kTextRight) {
        left = x - size.width;
    }
    int y = top;
    if ((flags & kTextVerticalMask) == kTextVCenter) {
        y = top + (height - size.height) / 2;
    } else if ((flags & kTextVerticalMask) == kTextBottom) {
        y = top + height - size.height;
    }
    return {left, y, left + size.width, y + size.height};
}

// Zero-padded to two digits, e.g. 7 gives "07".
std::string two_digits(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

} // namespace

std::vector<ScaleText> plan_time_scale(const TimeScaleInput& in, const TimeScaleStyle& style,
                                       const TextMeasure& measure) {
    std::vector<ScaleText> texts;
    if (in.store == nullptr || in.store->hour_count() <= 0) {
        return texts;
    }
    const GraphRect& area = in.area;
    const std::int64_t start = in.window.start;
    const std::int64_t end = in.window.end;
    const std::int64_t first = in.timeline.minimum;
    const std::int64_t last = in.timeline.maximum;
    const std::int64_t step = tick_step(in.span);
    const auto x_of = [&](std::int64_t second) { return second_x(area, second, start, end); };

    // Every edge is moved left by half the tick mark's width so the mark sits over its second.
    const int half = measure(style.tick_mark).width / 2;
    const int box_top = area.top + style.label_inset;
    const int box_bottom = area.bottom - style.label_inset;
    const int vertical = style.vertical_alignment & kTextVerticalMask;

    std::int64_t a = start;
    std::int64_t b = end;
    // When the window starts before the recording, the Start label ends at the first second's x;
    // it is dropped if it would cross the area's left edge, and ticks then start at the first
    // second.
    if (start < first) {
        const std::string text = style.start_text + " " + style.tick_mark;
        const int flags = kTextRight | vertical;
        const GraphRect rect =
            place_at(measure(text), x_of(clamp_to(first, start, end)) + half, box_top, area.height(), flags);
        if (rect.left >= area.left) {
            texts.push_back({rect, text, kWhite, flags, false});
        }
        a = first;
    }
    if (end > last) {
        const std::string text = style.tick_mark + " " + style.end_text;
        const int flags = kTextLeft | vertical;
        const GraphRect rect =
            place_at(measure(text), x_of(clamp_to(last, start, end)) - half, box_top, area.height(), flags);
        if (rect.right < area.right) {
            texts.push_back({rect, text, kWhite, flags, false});
        }
        b = last;
    }

    // Rounds a down to a multiple of step, e.g. step 60 and a 130 give 120; outside page mode that
    // first tick is always skipped, giving 180.
    std::int64_t d = step * (a / step);
    if (!in.page_mode || d < first) {
        d += step;
    }
    // A tick gets a label only when its whole cell, from d to d + step, ends by b.
    for (; d + step <= b; d += step) {
        const GraphRect cell{x_of(d) - half, box_top, x_of(d + step) - half, box_bottom};
        DateBytes date;
        in.store->GetSecondTime(static_cast<std::int32_t>(d), date);
        std::string text = style.tick_mark + " ";
        // The unit follows the step: 10 shows seconds, 60 and 600 show minutes, 3600 shows hours.
        if (step <= 10) {
            text += two_digits(date.second) + style.second_unit;
        } else if (step <= 600) {
            text += two_digits(date.minute) + style.minute_unit;
        } else {
            const std::string hour = text + two_digits(date.hour);
            text = hour + style.hour_unit;
            // The hour unit is dropped when the text would be wider than its cell.
            if (measure(text).width > cell.width()) {
                text = hour;
            }
        }
        const int flags = kTextLeft | vertical;
        // The black shadow, moved right and down by the offset, comes first so the white text
        // paints over it.
        if (style.shadow_offset != 0) {
            const GraphRect shadow{cell.left + style.shadow_offset, cell.top + style.shadow_offset,
                                   cell.right, cell.bottom};
            texts.push_back({shadow, text, kBlack, flags, true});
        }
        texts.push_back({cell, text, kWhite, flags, true});
    }
    return texts;
}

} // namespace trevik
