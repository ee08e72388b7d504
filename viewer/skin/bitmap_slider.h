// CBitmapSlider: a slider drawn entirely by itself from a channel picture and a thumb picture
// (each optionally with an "active" variant). It reports to its parent with WM_SLIDER_MOVING while
// dragged and WM_SLIDER_MOVED when a drag ends or a key moved it.
#pragma once

#include "skin_rules.h"

#include <QImage>
#include <QWidget>

namespace skin {

class CBitmapSlider : public QWidget {
    Q_OBJECT
public:
    explicit CBitmapSlider(QWidget* parent = nullptr);

    void SetRange(int min, int max);
    int GetRangeMin() const { return m_min; }
    int GetRangeMax() const { return m_max; }
    // The position, clamped to the range.
    void SetPos(int position);
    int GetPos() const { return m_pos; }
    void SetMargin(int left, int top, int right, int bottom);
    // Pictures may carry transparency; a transparent channel lets the parent show through.
    void SetBitmapChannel(const QImage& channel, const QImage& active = {}, bool transparent = false);
    void SetBitmapThumb(const QImage& thumb, const QImage& active = {});
    void Enable(bool enable);
    // wParam of the notifications.
    void SetControlId(int id) { m_id = id; }
    // Thumb-centre pixel of the current position.
    int ThumbCentre() const;

    QSize sizeHint() const override;

signals:
    // WM_SLIDER_MOVING or WM_SLIDER_MOVED with wParam the control id and lParam the position;
    // delivered queued, as a posted message.
    void sliderMessage(unsigned message, int id, int position);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    SliderAxis axis() const;
    int coordinate(QPointF p) const;
    void post(unsigned message);
    void dragTo(int coord);

    int m_max = 100;
    int m_min = 0;
    int m_pos = 0;
    int m_page = 20;
    int m_marginLeft = 0;
    int m_marginTop = 0;
    int m_marginRight = 0;
    int m_marginBottom = 0;
    int m_dragOffset = 0;
    // Nothing in the viewer turns the slider upright or its focus rectangle off: both keep their
    // values at construction.
    bool m_vertical = false;
    bool m_drawFocusRect = true;
    bool m_transparentChannel = false;
    bool m_dragging = false;
    bool m_hasFocus = false;
    bool m_enabled = true;
    int m_id = 0;
    QImage m_channel;
    QImage m_channelActive;
    QImage m_thumb;
    QImage m_thumbActive;
};

} // namespace skin
