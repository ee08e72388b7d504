// The child window the render engine presents into. It covers the control's client area, takes
// no mouse input (the control window gets it) and never paints a background of its own: it shows
// the last back buffer the render thread handed over.
#pragma once

#include "player/render_engine.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace nivora {

class CDlgRender final : public QWidget, public RenderTarget {
public:
    explicit CDlgRender(QWidget* parent);

    // RenderTarget, called from the render thread.
    QSize target_size() const override;
    int screen_count() const override { return m_screens.load(); }
    void present_image(const QImage& back_buffer) override;

    // Places the window and makes its new size the one the engine builds its devices at, at once:
    // a hidden window gets its resize event only when it is first shown.
    void place(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable std::mutex m_lock;
    QImage m_image;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<int> m_screens{1};
};

} // namespace nivora
