// Scope-bound changes of a painter's state: a font or the background mode set for one drawing
// step and put back when the step ends, whatever way it ends.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPen>

#include "safe_array.h"

namespace trevik {

// Tag of the background-mode restorer.
struct bkmode {};

template <typename T> class gdi_using;

// Selects its own font into the painter; the previous font comes back at the end of the scope.
template <> class gdi_using<QFont> {
public:
    gdi_using(QPainter& painter, const QFont& font)
        : painter_(&painter), previous_(painter.font()), font_(font) {
        painter_->setFont(font_);
    }
    ~gdi_using() {
        if (painter_ != nullptr) {
            painter_->setFont(previous_);
        }
    }
    gdi_using(const gdi_using&) = delete;
    gdi_using& operator=(const gdi_using&) = delete;

    const QFont& font() const { return font_; }

private:
    QPainter* painter_;
    QFont previous_;
    QFont font_;
};

// Sets a background mode; the previous mode comes back at the end of the scope.
template <> class gdi_using<bkmode> {
public:
    gdi_using(QPainter& painter, Qt::BGMode mode) : painter_(&painter), previous_(painter.backgroundMode()) {
        painter_->setBackgroundMode(mode);
    }
    ~gdi_using() {
        if (painter_ != nullptr) {
            painter_->setBackgroundMode(previous_);
        }
    }
    gdi_using(const gdi_using&) = delete;
    gdi_using& operator=(const gdi_using&) = delete;

private:
    QPainter* painter_;
    Qt::BGMode previous_;
};

// The pen at index, or, outside the array or in an array whose allocation failed, one shared empty
// pen (no line), so a bad index never reaches memory outside the array.
inline QPen& pen_at(safe_array<QPen>& pens, long long index) {
    if (QPen* pen = pens.get(index)) {
        return *pen;
    }
    static QPen fallback;
    fallback = QPen(Qt::NoPen);
    return fallback;
}

} // namespace trevik
