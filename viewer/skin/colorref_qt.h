// COLORREF (0x00BBGGRR) to and from QColor.
#pragma once

#include "skin_rules.h"

#include <QColor>

namespace skin {

inline QColor colorref_color(std::uint32_t colorref) {
    const Rgb c = colorref_to_rgb(colorref);
    return QColor(c.r, c.g, c.b);
}

inline std::uint32_t color_colorref(const QColor& c) {
    return rgb_to_colorref(Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                               static_cast<std::uint8_t>(c.blue())});
}

} // namespace skin
