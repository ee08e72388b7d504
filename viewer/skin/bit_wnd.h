// CBitWnd: a small child window painted from a strip of frames (normal, mouse over, pressed).
// CBitSlider uses one as its thumb, with the mouse passed on to the slider.
#pragma once

#include "bitmap_strip.h"

#include <QWidget>

namespace skin {

class CBitWnd : public QWidget {
    Q_OBJECT
public:
    // A visible child of the parent, 0 x 0 until it gets its strip.
    explicit CBitWnd(QWidget* parent);

    // Loads the strip (frame size 0: the bitmap's) and sizes the window to one frame at (0, 0).
    bool SetBitmap(int resource_id, int frame_width, int frame_height);
    void SetBitmapImage(const QImage& strip, int frame_width, int frame_height);

    int Frame() const { return m_frame; }
    const BitmapStrip& Strip() const { return m_strip; }
    bool IsToggled() const { return m_toggled; }
    void SetToggleMode(bool on) { m_toggleMode = on; }
    // Mouse moves and button presses go on to the parent, in its coordinates.
    void SetForwardMouse(bool on) { m_forwardMouse = on; }
    // The command goes out on the press instead of the release.
    void SetCommandOnPress(bool on) { m_commandOnPress = on; }

signals:
    // WM_COMMAND to the parent (the window's id is 0).
    void command();

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void forward(QMouseEvent* e);

    BitmapStrip m_strip;
    int m_frame = 0;
    bool m_toggled = false;
    bool m_toggleMode = false;
    bool m_forwardMouse = false;
    bool m_commandOnPress = false;
};

} // namespace skin
