// CWhiteTabCtrl: the tab control of the viewer's property sheets. The empty part of its tab row is
// painted white so that the sheet blends into the white dialog behind it.
#pragma once

#include <QTabWidget>

namespace skin {

class CWhiteTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    // Height of the white band painted over the tab row.
    static constexpr int kBandHeight = 17;

    explicit CWhiteTabCtrl(QWidget* parent = nullptr);

    // Where the white band begins, in client pixels: the owner sets it to the right end of its tabs
    // once the pages are laid out.
    void SetBandStart(int x);
    int BandStart() const { return m_bandStart; }

    // The inside of the frame drawn around the pages, in client pixels.
    QRect PaneContents() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_bandStart = 0;
};

} // namespace skin
