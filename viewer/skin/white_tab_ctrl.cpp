#include "white_tab_ctrl.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include <algorithm>

namespace skin {

namespace {

// The tab row itself: paints the band over the part of the row it covers, never over a tab (Qt's
// tabs may end further right than the owner's band start, which was measured for its own font),
// and no lower than the band's 17 pixels, so the pane's top line below stays whole.
class WhiteTabBar : public QTabBar {
public:
    explicit WhiteTabBar(const CWhiteTabCtrl* owner) : m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        QTabBar::paintEvent(e);
        int start = m_owner->BandStart() - x();
        if (count() > 0) {
            start = std::max(start, tabRect(count() - 1).right() + 1);
        }
        if (start >= width()) {
            return;
        }
        QPainter p(this);
        p.fillRect(QRect(start, -y(), width() - start, CWhiteTabCtrl::kBandHeight), Qt::white);
    }

private:
    const CWhiteTabCtrl* m_owner;
};

} // namespace

CWhiteTabCtrl::CWhiteTabCtrl(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new WhiteTabBar(this)); // owned by the tab widget
}

void CWhiteTabCtrl::SetBandStart(int x) {
    m_bandStart = x;
    update();
    tabBar()->update();
}

QRect CWhiteTabCtrl::PaneContents() const {
    QStyleOptionTabWidgetFrame opt;
    initStyleOption(&opt);
    return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &opt, this);
}

void CWhiteTabCtrl::paintEvent(QPaintEvent* e) {
    QTabWidget::paintEvent(e);
    const int w = width() - m_bandStart;
    if (w <= 0) {
        return;
    }
    QPainter p(this);
    // The band's 17 pixels from the top: lower down lies the frame's top line, which stays whole.
    p.fillRect(QRect(m_bandStart, 0, w, kBandHeight), Qt::white);
}

} // namespace skin
