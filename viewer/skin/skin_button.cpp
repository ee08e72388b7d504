/*
 * Paints a push, check or radio button from the state bitmap that choose_button_bitmap picks, with
 * an optional caption on a flat colour face drawn over it. The mouse and keyboard handlers keep
 * the pressed and hover flags and call SetCheck, which is the one place the check state changes
 * and checkChanged is emitted. Radio exclusion goes through the parent widget: each check takes
 * the next serial from a property on the parent and posts an uncheck to every radio sibling in the
 * same group, and a sibling acts on it only if it was checked earlier.
 */
#include "skin_button.h"

#include "colorref_qt.h"
#include "pictures.h"
#include "skin_messages.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {
// Dynamic property of a dialog counting its radio checks.
constexpr const char* kRadioSerialProperty = "_trevik_skin_radio_serial";
} // namespace

namespace skin {

CxSkinButton::CxSkinButton(ButtonKind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind) {
    init();
}

// The kind is fixed here. SetCheck and the input handlers branch on it.
CxSkinButton::CxSkinButton(std::uint32_t style, QWidget* parent)
    : QAbstractButton(parent), m_kind(button_kind_from_style(style)) {
    init();
}

void CxSkinButton::init() {
    // Hover needs move events without a pressed button; the face is painted in full.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void CxSkinButton::SetSkin(int normal, int pressed, int over, int checked) {
    // Id 0 becomes a null image, which paintEvent treats as a missing state.
    auto load = [](int id) { return id != 0 ? pictures::load_bitmap(id) : QImage(); };
    SetSkinImages(load(normal), load(pressed), load(over), load(checked));
}

void CxSkinButton::SetSkinImages(const QImage& normal, const QImage& pressed, const QImage& over,
                                 const QImage& checked) {
    m_normal = normal;
    m_pressedBmp = pressed;
    m_over = over;
    m_checkedBmp = checked;
    m_disabled = QImage();
    m_focus = QImage();
    // Each new skin resets the draw mode to stretch and the margin to 4, which drops any earlier
    // SetDrawMode.
    m_drawMode = kDrawStretch;
    m_margin = 4;
    if (!m_normal.isNull()) {
        resize(m_normal.size());
    }
    updateGeometry();
    update();
}

void CxSkinButton::SetExtraBitmaps(const QImage& disabled, const QImage& focus) {
    m_disabled = disabled;
    m_focus = focus;
    update();
}

void CxSkinButton::SetDrawMode(int mode) {
    // Any mode outside 0 to 2 falls back to stretch.
    m_drawMode = (mode >= kDrawCopy && mode <= kDrawTile) ? mode : kDrawStretch;
    update();
}

void CxSkinButton::SetCaptionText(const QString& text) {
    m_caption = text;
    m_captionFont = QFont(QStringLiteral("Arial"));
    m_captionFont.setPointSize(20);
    setFont(m_captionFont);
    m_hasCaption = true;
    m_captionColor = 0xFFFFFF;
    m_captionColorSet = true;
    // Once a caption is set, paintEvent fills these face colours over any bitmap.
    m_faceColor = 0x606060;
    m_pressedFaceColor = 0x0000FF;
    setText(text); // for accessibility; painting uses m_caption
    update();
}

void CxSkinButton::SetToolTipText(const QString& text) {
    setToolTip(text);
}

void CxSkinButton::SetCheck(int check) {
    const int old = m_checked;
    // A push button always ends unchecked. Any nonzero check becomes 1.
    m_checked = button_check_after_set(m_kind, check);
    if (m_kind == ButtonKind::Radio && m_checked != 0 && parentWidget() != nullptr) {
        // Posted, as the group's members may be in the middle of their own handling. Each check
        // gets a number within the dialog, so that a message posted by an earlier check never
        // clears a button checked after it (two SetCheck calls in a row leave the second checked).
        QWidget* dialog = parentWidget();
        // The serial lives on the parent, so every radio child of one parent shares one counter.
        const qulonglong serial = dialog->property(kRadioSerialProperty).toULongLong() + 1;
        dialog->setProperty(kRadioSerialProperty, serial);
        m_checkSerial = serial;
        const auto siblings = dialog->findChildren<CxSkinButton*>(Qt::FindDirectChildrenOnly);
        for (CxSkinButton* other : siblings) {
            if (other != this && other->m_kind == ButtonKind::Radio && other->m_group == m_group) {
                // QPointer becomes null if the sibling is destroyed before the queued call runs.
                QPointer<CxSkinButton> target(other);
                QMetaObject::invokeMethod(
                    other,
                    [target, serial] {
                        // Example: A is checked with serial 5 and posts to B, then B is checked
                        // with serial 6 and posts to A. B ignores A's call because 6 is not below
                        // 5. A runs B's call because 5 is below 6, so B stays checked.
                        if (target && target->m_checkSerial < serial) {
                            target->OnSkinRadioUncheck();
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    update();
    // The signal fires only on a real change, so re-checking a checked radio button emits nothing
    // but still posts unchecks.
    if (old != m_checked) {
        emit checkChanged(m_checked);
    }
}

void CxSkinButton::OnSkinRadioUncheck() {
    if (m_checked != 0) {
        m_checked = 0;
        update();
        emit checkChanged(0);
    }
}

QSize CxSkinButton::sizeHint() const {
    return m_normal.isNull() ? QSize(75, 23) : m_normal.size();
}

const QImage* CxSkinButton::slotImage(SkinSlot slot) const {
    switch (slot) {
    case SkinSlot::Normal:
        return &m_normal;
    case SkinSlot::Pressed:
        return &m_pressedBmp;
    case SkinSlot::Disabled:
        return &m_disabled;
    case SkinSlot::Over:
        return &m_over;
    case SkinSlot::Focus:
        return &m_focus;
    case SkinSlot::Checked:
        return &m_checkedBmp;
    }
    return nullptr;
}

void CxSkinButton::drawBitmap(QPainter& p, const QImage& img) const {
    const QRect r = rect();
    switch (m_drawMode) {
    case kDrawTile:
        // Tiling needs a pixmap, so the image is converted on each paint.
        p.drawTiledPixmap(r, QPixmap::fromImage(img));
        break;
    case kDrawCopy:
        p.drawImage(QPoint(0, 0), img);
        break;
    default:
        p.drawImage(r, img);
        break;
    }
}

void CxSkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    SkinSlots have;
    have.normal = !m_normal.isNull();
    have.pressed = !m_pressedBmp.isNull();
    have.disabled = !m_disabled.isNull();
    have.over = !m_over.isNull();
    have.focus = !m_focus.isNull();
    have.checked = !m_checkedBmp.isNull();
    ButtonDrawState st;
    st.disabled = !isEnabled();
    st.selected = isDown();
    st.focus = hasFocus();
    st.checked = m_checked != 0;
    st.mouse_over = m_mouseOver;

    const auto slot = choose_button_bitmap(have, st);
    if (slot) {
        // choose_button_bitmap only returns a slot whose bitmap is present, so this always reads a
        // non-null image.
        drawBitmap(p, *slotImage(*slot));
    } else {
        p.fillRect(r, palette().color(QPalette::Active, QPalette::Button));
    }
    if (!m_hasCaption) {
        return;
    }
    // With the margin of 4 that SetSkinImages sets, the text is inset 6 pixels on each side.
    const QRect text_rect = r.adjusted(m_margin + 2, 0, -(m_margin + 2), 0);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    p.setFont(m_captionFont);
    if (st.disabled) {
        // Engraved: a light copy two pixels down, the grey text one pixel up and left of it.
        const QRect light = text_rect.translated(0, 2);
        p.setPen(palette().color(QPalette::Active, QPalette::Light));
        p.drawText(light, flags, m_caption);
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(light.translated(-1, -1), flags, m_caption);
        return;
    }
    // When enabled, the flat face covers any bitmap drawn above it and takes the pressed colour
    // while the left button is held.
    p.fillRect(r, colorref_color(m_pressed ? m_pressedFaceColor : m_faceColor));
    p.setPen(m_captionColorSet ? colorref_color(m_captionColor) : palette().color(QPalette::ButtonText));
    p.drawText(text_rect.translated(0, 2), flags, m_caption);
}

void CxSkinButton::mousePressEvent(QMouseEvent* e) {
    QAbstractButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        // m_pressed follows the left button only and picks the face colour; the base class's
        // isDown() picks the bitmap.
        m_pressed = true;
        update();
    }
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // A release away from the button leaves the check state alone.
        if (rect().contains(e->position().toPoint())) {
            if (m_kind == ButtonKind::Check) {
                // A check box toggles, while a radio button only ever checks itself here and
                // leaves unchecking to its group.
                SetCheck(m_checked != 0 ? 0 : 1);
            } else if (m_kind == ButtonKind::Radio) {
                SetCheck(BST_CHECKED);
            }
        }
        m_pressed = false;
        update();
    }
    // The base class handles the release after the check state has already changed.
    QAbstractButton::mouseReleaseEvent(e);
}

void CxSkinButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click is a second press, so a check box toggles twice.
    mousePressEvent(e);
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* e) {
    // Hover turns on only while no left press is held, and only leaveEvent turns it off.
    if (!m_pressed && !m_mouseOver && rect().contains(e->position().toPoint())) {
        m_mouseOver = true;
        update();
    }
    // The base class keeps the pushed look following the cursor while the button is held.
    const bool was_down = isDown();
    QAbstractButton::mouseMoveEvent(e);
    if (was_down != isDown()) {
        update();
    }
}

void CxSkinButton::leaveEvent(QEvent* e) {
    m_mouseOver = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void CxSkinButton::focusOutEvent(QFocusEvent* e) {
    // Losing focus in mid-press drops both the pressed face and the base down state, so the button
    // does not stay held.
    if (m_pressed) {
        m_pressed = false;
        setDown(false);
        update();
    }
    QAbstractButton::focusOutEvent(e);
}

void CxSkinButton::keyPressEvent(QKeyEvent* e) {
    // Auto-repeat presses are skipped, so holding Space toggles a check box only once.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        if (m_kind == ButtonKind::Check) {
            SetCheck(m_checked != 0 ? 0 : 1);
        } else if (m_kind == ButtonKind::Radio) {
            SetCheck(BST_CHECKED);
        }
    }
    QAbstractButton::keyPressEvent(e);
}

} // namespace skin
