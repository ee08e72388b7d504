/*
 * Puts a titled group box's title on its frame line. The frame's top moves to the label's vertical
 * centre, the label moves in from the corner, and the frame is drawn here with a gap under the
 * text. Any other control goes to the desktop style unchanged.
 */
#include "viewer/dialog_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

#include <memory>

namespace {
constexpr int kTitleIndent = 7;

// Only group boxes with a title and no check box are reshaped; for any other control both
// overrides fall through to the proxied style.
const QStyleOptionGroupBox* titled_group(QStyle::ComplexControl control, const QStyleOptionComplex* option) {
    if (control != QStyle::CC_GroupBox)
        return nullptr;
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (group == nullptr || group->text.isEmpty() || (group->subControls & QStyle::SC_GroupBoxCheckBox))
        return nullptr;
    return group;
}
} // namespace

QRect DialogStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                  const QWidget* widget) const {
    QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
    if (titled_group(control, option) == nullptr)
        return rect;
    if (sub == SC_GroupBoxFrame) {
        const QRect label = QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget);
        // Starting the frame at the label's middle runs its top line through the title; a label
        // spanning y 0 to 16 gives a frame top of 8.
        rect.setTop(label.center().y());
    } else if (sub == SC_GroupBoxLabel && rect.left() < kTitleIndent) {
        // In from the frame's corner, as the templates' group titles are.
        rect.translate(kTitleIndent - rect.left(), 0);
    }
    return rect;
}

void DialogStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const QStyleOptionGroupBox* group = titled_group(control, option);
    if (group == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Both rects come from this class's own subControlRect, so the drawn frame and title follow
    // the shifted geometry.
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    if (group->subControls & SC_GroupBoxFrame) {
        // Drawn here: the desktop style's group frame places itself below the title.
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        painter->save();
        QRegion outside(group->rect);
        // Widening the label by 2 pixels on each side leaves a small gap in the line around the
        // title.
        outside -= label.adjusted(-2, 0, 2, 0);
        painter->setClipRegion(outside);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(group->palette.color(QPalette::Window).darker(135), 1));
        painter->setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the one-pixel antialiased line on whole pixels.
        painter->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
    if (group->subControls & SC_GroupBoxLabel) {
        drawItemText(painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, group->palette,
                     (group->state & State_Enabled) != 0, group->text, QPalette::WindowText);
    }
}

void use_dialog_style() {
    // The application takes the style over.
    QApplication::setStyle(std::make_unique<DialogStyle>().release());
}
