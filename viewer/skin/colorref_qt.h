// COLORREF (0x00BBGGRR) to QColor.
#pragma once

#include "skin_rules.h"

#include <QColor>

namespace skin {

inline QColor colorref_color(std::uint32_t colorref) {
    const Rgb c = colorref_to_rgb(colorref);
    return QColor(c.r, c.g, c.b);
}

} // namespace skin
