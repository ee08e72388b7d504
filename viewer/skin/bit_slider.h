// CBitSlider: the viewer's skinned track bar. Its face is painted from a background bitmap (left of
// the thumb) and a channel bitmap (right of it); the thumb is a CBitWnd child. A press or drag
// anywhere sets the position, reported to the parent as WM_HSCROLL notifications.
#pragma once

#include "bit_wnd.h"
#include "bitmap_strip.h"

#include <QSlider>

#include <memory>

namespace skin {

class CBitSlider : public QSlider {
    Q_OBJECT
public:
    explicit CBitSlider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);
    ~CBitSlider() override;

    // Loads the channel and background bitmaps and sizes the control to the background, keeping
    // its place and raising it. False when either id is missing from the resources.
    bool SetBitmaps(int channel_id, int background_id);
    void SetBitmapImages(const QImage& channel, const QImage& background);
    // Creates the thumb from a strip of frames (normal, hover, pressed). Does nothing once the
    // thumb exists.
    bool SetThumbBitmap(int thumb_id, int frame_width, int frame_height);
    void SetThumbImage(const QImage& strip, int frame_width, int frame_height);
    CBitWnd* Thumb() const { return m_thumb.get(); }

    // Track-bar calls in the shape the dialogs use them.
    void SetRange(int min, int max) { setRange(min, max); }
    void SetPos(int position) { setValue(position); }
    int GetPos() const { return value(); }
    void SetTicFreq(int frequency) { setTickInterval(frequency); }
    int GetRangeMin() const { return minimum(); }
    int GetRangeMax() const { return maximum(); }

    // The span the thumb's centre travels: left and right along the slider's length (x for a
    // horizontal slider, y for a vertical one).
    IntRect GetChannelRect() const;
    // The thumb window's place for the current position.
    QRect ThumbRect() const;

signals:
    // WM_HSCROLL: code (TB_THUMBTRACK, TB_ENDTRACK, or a key's TB_ code) and the position when it
    // was posted; sent for vertical sliders too. Delivered queued, as a posted message.
    void hscroll(int code, int position);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void sliderChange(SliderChange change) override;

private:
    bool updatePositionFrom(QPointF point);
    void postScroll(int code);
    void placeThumb();
    int length() const;
    int thumbLength() const;

    std::unique_ptr<CBitWnd> m_thumb;
    BitmapStrip m_channel;
    BitmapStrip m_background;
    bool m_dragging = false;
    bool m_changed = false;
};

} // namespace skin
