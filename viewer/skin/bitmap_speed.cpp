/*
 * Shows a non-negative value as three digit pictures taken from its thousands, hundreds and tens
 * places. SetValue and SetDigitBitmaps store their input and request a repaint, and paintEvent
 * gets the digits from speed_digits.
 */
#include "bitmap_speed.h"

#include "pictures.h"
#include "skin_rules.h"

#include <QPainter>

namespace skin {

CBitmapSpeed::CBitmapSpeed(QWidget* parent) : QWidget(parent) {
    m_background = pictures::load_bitmap(kBackgroundId);
    for (int d = 0; d < 10; ++d) {
        m_digits[static_cast<std::size_t>(d)] = pictures::load_bitmap(kFirstDigitId + d);
    }
}

void CBitmapSpeed::SetDigitBitmaps(const std::array<QImage, 10>& digits) {
    m_digits = digits;
    update();
}

void CBitmapSpeed::SetValue(int value) {
    m_value = value;
    update();
}

void CBitmapSpeed::paintEvent(QPaintEvent*) {
    const auto digits = speed_digits(m_value);
    if (!digits) {
        return; // -1: an unpainted control
    }
    QPainter p(this);
    p.fillRect(rect(), Qt::black); // a fresh off-screen bitmap is black
    int x = 0;
    // Digits sit 50 pixels apart from x 0, so 1234 paints 1, 2 and 3 at x 0, 50 and 100. A missing
    // digit picture leaves its slot black.
    for (int d : *digits) {
        const QImage& img = m_digits[static_cast<std::size_t>(d)];
        if (!img.isNull()) {
            p.drawImage(QPoint(x, 0), img, QRect(0, 0, kDigitWidth, kDigitHeight));
        }
        x += kDigitStep;
    }
}

} // namespace skin
