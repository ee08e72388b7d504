// CxSkinButton: the viewer's owner-drawn button (push, check box or radio button) painted from one
// bitmap per state, optionally with a centred caption on a flat face.
#pragma once

#include "skin_rules.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>

#include <cstdint>

namespace skin {

class CxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    // Bitmap draw modes.
    static constexpr int kDrawCopy = 0;    // at the bitmap's own size
    static constexpr int kDrawStretch = 1; // stretched to the button
    static constexpr int kDrawTile = 2;    // tiled from the top left

    explicit CxSkinButton(ButtonKind kind = ButtonKind::Push, QWidget* parent = nullptr);
    // Kind from a dialog template's button style (BS_AUTOCHECKBOX, BS_AUTORADIOBUTTON).
    CxSkinButton(std::uint32_t style, QWidget* parent);

    // Loads the normal, pressed, mouse-over and checked bitmaps by resource id (0: none), drops
    // every other state bitmap, stretches them to the button and sizes the button to the normal
    // bitmap, keeping its position.
    void SetSkin(int normal, int pressed, int over, int checked);
    // The same from pictures already at hand (a null image: none).
    void SetSkinImages(const QImage& normal, const QImage& pressed, const QImage& over,
                       const QImage& checked);
    // The disabled and focus pictures, which SetSkin never fills.
    void SetExtraBitmaps(const QImage& disabled, const QImage& focus);
    void SetDrawMode(int mode);

    // Caption on a flat 0x606060 face in white, in 20-point Arial; red while held.
    void SetCaptionText(const QString& text);
    void SetToolTipText(const QString& text);

    // BM_SETCHECK / BM_GETCHECK. A radio button that becomes checked posts WM_SKIN_RADIO_UNCHECK
    // to the other radio buttons of its group.
    void SetCheck(int check);
    int GetCheck() const { return m_checked; }
    ButtonKind Kind() const { return m_kind; }

    // Radio group: radio buttons with one parent and the same group number uncheck each other.
    void SetRadioGroup(int group) { m_group = group; }

    std::uint32_t FaceColor() const { return m_faceColor; }
    std::uint32_t PressedFaceColor() const { return m_pressedFaceColor; }
    std::uint32_t CaptionColor() const { return m_captionColor; }
    bool IsPressedFlag() const { return m_pressed; }
    bool IsMouseOver() const { return m_mouseOver; }

    QSize sizeHint() const override;

public slots:
    // WM_SKIN_RADIO_UNCHECK: a checked button clears its check and repaints.
    void OnSkinRadioUncheck();

signals:
    // The checked flag changed (by click, Space, SetCheck or the radio group).
    void checkChanged(int check);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void init();
    const QImage* slotImage(SkinSlot slot) const;
    void drawBitmap(QPainter& p, const QImage& img) const;

    QImage m_normal;
    QImage m_pressedBmp;
    QImage m_disabled;
    QImage m_over;
    QImage m_focus;
    QImage m_checkedBmp;
    QFont m_captionFont;
    QString m_caption;
    ButtonKind m_kind = ButtonKind::Push;
    int m_checked = 0;
    bool m_mouseOver = false;
    bool m_pressed = false;
    bool m_hasCaption = false;
    std::uint32_t m_faceColor = 0x808080;
    std::uint32_t m_pressedFaceColor = 0x0000FF;
    std::uint32_t m_captionColor = 0;
    bool m_captionColorSet = false; // until SetCaptionText the caption uses the button-text colour
    int m_margin = 0;
    int m_drawMode = kDrawStretch;
    int m_group = 0;
    unsigned long long m_checkSerial = 0; // when this radio button was last checked, within its dialog
};

} // namespace skin
