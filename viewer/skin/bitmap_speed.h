// CBitmapSpeed: a read-out showing a number as three digit pictures (thousands, hundreds, tens).
#pragma once

#include <QImage>
#include <QWidget>

#include <array>

namespace skin {

class CBitmapSpeed : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBackgroundId = 521;
    static constexpr int kFirstDigitId = 522; // digits 0 to 9 are 522 to 531
    static constexpr int kDigitWidth = 48;
    static constexpr int kDigitHeight = 86;
    static constexpr int kDigitStep = 50;

    // Loads the background and digit pictures by id; the viewer's resources hold none of them, so
    // they stay empty until SetDigitBitmaps.
    explicit CBitmapSpeed(QWidget* parent = nullptr);

    void SetDigitBitmaps(const std::array<QImage, 10>& digits);
    // -1 shows nothing; values from 0 are shown by their thousands, hundreds and tens digits.
    void SetValue(int value);
    int Value() const { return m_value; }

    QSize sizeHint() const override { return QSize(2 * kDigitStep + kDigitWidth, kDigitHeight); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_background;
    std::array<QImage, 10> m_digits;
    int m_value = -1;
};

} // namespace skin
