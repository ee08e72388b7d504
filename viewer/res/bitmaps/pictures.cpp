/*
 * Draws every picture of the viewer in code rather than loading stored art. load_bitmap looks the
 * id up with find_picture, draw picks a builder for that id, and load_bitmap then trims the result
 * to the table's size. The builders (button faces, slider grooves and thumb strips, logos, window
 * backgrounds and icons) share one fixed palette and draw_symbol, which paints each button shape
 * in coordinates of 0..1 of a box. Lettering needs a running QGuiApplication; without one, the
 * pictures come out without their text.
 */
#include "pictures.h"

#include "picture_table.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace pictures {

namespace {

// Palette of the viewer: a dark shell with one blue accent.
const QColor kShell(64, 64, 65);       // main window surface (the texts' background colour)
const QColor kShellDark(44, 44, 46);   // title row and bars
const QColor kPanel(30, 30, 32);       // frames around the player, list and map
const QColor kFace(82, 82, 86);        // button face
const QColor kFacePressed(40, 40, 44); // pressed button face
const QColor kEdge(112, 112, 118);     // button edge
const QColor kSymbol(236, 236, 236);   // symbol on a normal face
const QColor kAccent(79, 176, 255);    // pressed symbols, active slider part
const QColor kNavy(0, 19, 50);         // driving-record window
const QColor kNavyLight(31, 52, 83);
const QColor kTitleBand(57, 57, 57); // 0x393939 title bands of the card manager and settings

// The shapes draw_symbol knows; several come in pairs that share one case and differ only in an
// extra stroke (ZoomIn and ZoomOut, Clock and ClockOff, MapPin and MapPinOff).
enum class Symbol {
    Print,
    Camera,
    Gear,
    Update,
    Cross,
    FullScreen,
    Restore,
    Minimise,
    Folder,
    Card,
    MapPin,
    MapPinOff,
    Wave,
    Gauge,
    ZoomIn,
    ZoomOut,
    MinuteBack,
    StepBack,
    Play,
    Pause,
    StepForward,
    MinuteForward,
    Stop,
    Aspect,
    Clock,
    ClockOff,
    ArrowLeft,
    ArrowRight,
};

// An opaque RGB32 image filled with one colour: the base of every picture except the icons.
QImage blank(int w, int h, const QColor& fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// Round caps and joins give the short strokes of small symbols soft ends; inside draw_symbol the
// width is in scaled box units, not pixels.
QPen round_pen(const QColor& c, qreal width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPolygonF tri(QPointF a, QPointF b, QPointF c) {
    return QPolygonF{} << a << b << c;
}

// Draws a symbol into a square box; every shape is given in 0..1 of the box.
void draw_symbol(QPainter& p, Symbol s, const QRectF& box, const QColor& c) {
    // save and restore keep the translate, scale, pen and brush from leaking into the caller's
    // painter, which update_icon goes on using after this call.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width(), box.height());
    // With the 23.56-pixel box of a 38-pixel-high button, px is about 0.042, so the two-pixel line
    // pen is about 0.085 box units wide. Only the width sets px; a box that is not square, as
    // Aspect's, stretches strokes vertically.
    const qreal px = 1.0 / box.width(); // one pixel in box units
    const QPen line = round_pen(c, 2.0 * px);
    const QPen thin = round_pen(c, 1.5 * px);
    // Filled shapes are the default; the stroked cases set their own pen and clear the brush.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    switch (s) {
    case Symbol::Print:
        p.drawRect(QRectF(0.28, 0.08, 0.44, 0.26));
        p.drawRoundedRect(QRectF(0.06, 0.36, 0.88, 0.36), 0.08, 0.08);
        p.drawRect(QRectF(0.28, 0.62, 0.44, 0.30));
        // The image is opaque, so the paper window is painted back in kFace instead of being cut
        // out; kFace stays the colour on the pressed face too.
        p.setBrush(kFace);
        p.drawRect(QRectF(0.32, 0.66, 0.36, 0.22));
        break;
    case Symbol::Camera: {
        p.drawRoundedRect(QRectF(0.06, 0.26, 0.88, 0.60), 0.10, 0.10);
        p.drawRect(QRectF(0.34, 0.14, 0.32, 0.14));
        p.setBrush(kFace);
        p.drawEllipse(QPointF(0.5, 0.56), 0.20, 0.20);
        p.setBrush(c);
        p.drawEllipse(QPointF(0.5, 0.56), 0.11, 0.11);
        break;
    }
    case Symbol::Gear: {
        QPainterPath gear;
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i) {
            // Sixteen vertices 22.5 degrees apart alternate between radius 0.46 (even i, a tooth
            // tip) and 0.34 (odd i, a gap). Each vertex becomes two points about 9.4 degrees
            // either side of its angle, giving the teeth flat tops.
            const qreal a = i * M_PI / teeth;
            const qreal r = (i % 2 == 0) ? 0.46 : 0.34;
            const qreal a0 = a - M_PI / (teeth * 2.4);
            const qreal a1 = a + M_PI / (teeth * 2.4);
            const QPointF p0(0.5 + r * std::cos(a0), 0.5 + r * std::sin(a0));
            const QPointF p1(0.5 + r * std::cos(a1), 0.5 + r * std::sin(a1));
            if (i == 0) {
                gear.moveTo(p0);
            } else {
                gear.lineTo(p0);
            }
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
        // Subtracting the hole leaves a true hole, so the button face shows through the gear's
        // centre.
        p.drawPath(gear.subtracted(hole));
        break;
    }
    case Symbol::Update: {
        p.setPen(QPen(c, 2.4 * px, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc
        // starts at 100 degrees and runs 250 degrees round, leaving a gap at the top where the
        // arrowhead sits.
        p.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 100 * 16, 250 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(tri(QPointF(0.42, 0.02), QPointF(0.66, 0.14), QPointF(0.42, 0.28)));
        // A downward arrow in the middle, with the stem from the next rectangle.
        p.drawPolygon(tri(QPointF(0.40, 0.42), QPointF(0.60, 0.42), QPointF(0.50, 0.58)));
        p.drawRect(QRectF(0.47, 0.30, 0.06, 0.14));
        break;
    }
    case Symbol::Cross:
        p.setPen(line);
        p.drawLine(QPointF(0.2, 0.2), QPointF(0.8, 0.8));
        p.drawLine(QPointF(0.8, 0.2), QPointF(0.2, 0.8));
        break;
    case Symbol::FullScreen: {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // One corner bracket drawn four times, mirrored through the centre: q 0 is top-left, 1
        // flips x, 2 flips y, 3 flips both.
        for (int q = 0; q < 4; ++q) {
            const qreal sx = (q & 1) ? -1 : 1;
            const qreal sy = (q & 2) ? -1 : 1;
            auto pt = [&](qreal x, qreal y) { return QPointF(0.5 + sx * (x - 0.5), 0.5 + sy * (y - 0.5)); };
            p.drawLine(pt(0.1, 0.1), pt(0.38, 0.1));
            p.drawLine(pt(0.1, 0.1), pt(0.1, 0.38));
        }
        break;
    }
    case Symbol::Restore:
        // Two overlapping windows; the back one shows only where the front one leaves it.
        p.setPen(thin);
        p.setBrush(Qt::NoBrush);
        // The back window's outline starts on the front rectangle's top edge and ends on its right
        // edge, so it seems to pass behind it.
        p.drawPolyline(QPolygonF{} << QPointF(0.34, 0.36) << QPointF(0.34, 0.12) << QPointF(0.88, 0.12)
                                   << QPointF(0.88, 0.58) << QPointF(0.66, 0.58));
        p.setPen(line);
        p.drawRect(QRectF(0.12, 0.36, 0.54, 0.50));
        break;
    case Symbol::Minimise:
        p.drawRect(QRectF(0.2, 0.66, 0.6, 0.12));
        break;
    case Symbol::Folder: {
        QPainterPath f;
        f.moveTo(0.06, 0.22);
        f.lineTo(0.38, 0.22);
        f.lineTo(0.46, 0.32);
        f.lineTo(0.94, 0.32);
        f.lineTo(0.94, 0.84);
        f.lineTo(0.06, 0.84);
        f.closeSubpath();
        p.drawPath(f);
        p.setBrush(kFace);
        // A thin band in kFace marks where the folder's flap meets its body.
        p.drawRect(QRectF(0.12, 0.42, 0.76, 0.04));
        break;
    }
    case Symbol::Card: {
        QPainterPath sd;
        sd.moveTo(0.26, 0.06);
        sd.lineTo(0.68, 0.06);
        sd.lineTo(0.80, 0.20);
        sd.lineTo(0.80, 0.94);
        sd.lineTo(0.20, 0.94);
        sd.lineTo(0.20, 0.14);
        sd.closeSubpath();
        p.drawPath(sd);
        p.setBrush(kFace);
        for (int i = 0; i < 4; ++i) {
            // Four contacts cut in kFace, at x 0.30, 0.41, 0.52 and 0.63.
            p.drawRect(QRectF(0.30 + i * 0.11, 0.12, 0.06, 0.18));
        }
        break;
    }
    case Symbol::MapPin:
    case Symbol::MapPinOff: {
        QPainterPath pin;
        pin.moveTo(0.5, 0.94);
        pin.cubicTo(0.30, 0.66, 0.20, 0.52, 0.20, 0.38);
        // A sweep of -180 degrees runs clockwise over the top from the left side to the right, so
        // the outline goes tip, left flank, top, right flank and back to the tip.
        pin.arcTo(QRectF(0.20, 0.08, 0.60, 0.60), 180, -180);
        pin.cubicTo(0.80, 0.52, 0.70, 0.66, 0.5, 0.94);
        QPainterPath hole;
        hole.addEllipse(QPointF(0.5, 0.38), 0.11, 0.11);
        p.drawPath(pin.subtracted(hole));
        if (s == Symbol::MapPinOff) {
            // A wider band in kFace is laid under the slash, so the slash stands apart from the
            // pin with a gap on each side.
            p.setPen(QPen(kFace, 4.0 * px));
            p.drawLine(QPointF(0.12, 0.12), QPointF(0.88, 0.88));
            p.setPen(line);
            p.drawLine(QPointF(0.12, 0.12), QPointF(0.88, 0.88));
        }
        break;
    }
    case Symbol::Wave: {
        p.setPen(thin);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(0.06, 0.5), QPointF(0.94, 0.5));
        p.setPen(line);
        QPainterPath w;
        for (int i = 0; i <= 40; ++i) {
            const qreal x = 0.06 + 0.88 * i / 40.0;
            // Forty-one points span one full sine period whose height shrinks linearly: factor 1.0
            // at i 0 and 0.5 at i 40, so the last swing is half as tall as the first.
            const qreal y = 0.5 - 0.34 * std::sin(i / 40.0 * 2.0 * M_PI) * (1.0 - i / 80.0);
            if (i == 0) {
                w.moveTo(x, y);
            } else {
                w.lineTo(x, y);
            }
        }
        p.drawPath(w);
        break;
    }
    case Symbol::Gauge: {
        p.setPen(QPen(c, 2.4 * px, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // The upper half of the circle, from 0 to 180 degrees; the needle leaves the hub towards
        // the upper right.
        p.drawArc(QRectF(0.08, 0.14, 0.84, 0.84), 0, 180 * 16);
        p.setPen(line);
        p.drawLine(QPointF(0.5, 0.56), QPointF(0.76, 0.30));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(0.5, 0.56), 0.07, 0.07);
        break;
    }
    case Symbol::ZoomIn:
    case Symbol::ZoomOut:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // Lens ring and handle; ZoomIn adds the vertical bar that turns the minus into a plus.
        p.drawEllipse(QPointF(0.42, 0.42), 0.28, 0.28);
        p.drawLine(QPointF(0.62, 0.62), QPointF(0.90, 0.90));
        p.drawLine(QPointF(0.28, 0.42), QPointF(0.56, 0.42));
        if (s == Symbol::ZoomIn) {
            p.drawLine(QPointF(0.42, 0.28), QPointF(0.42, 0.56));
        }
        break;
    case Symbol::Play:
        p.drawPolygon(tri(QPointF(0.24, 0.12), QPointF(0.86, 0.5), QPointF(0.24, 0.88)));
        break;
    case Symbol::Pause:
        p.drawRect(QRectF(0.22, 0.14, 0.20, 0.72));
        p.drawRect(QRectF(0.58, 0.14, 0.20, 0.72));
        break;
    case Symbol::Stop:
        p.drawRect(QRectF(0.18, 0.18, 0.64, 0.64));
        break;
    case Symbol::StepForward:
        p.drawRect(QRectF(0.16, 0.18, 0.12, 0.64));
        p.drawPolygon(tri(QPointF(0.36, 0.18), QPointF(0.84, 0.5), QPointF(0.36, 0.82)));
        break;
    // StepBack mirrors StepForward across the box's centre, as MinuteBack mirrors MinuteForward.
    case Symbol::StepBack:
        p.drawRect(QRectF(0.72, 0.18, 0.12, 0.64));
        p.drawPolygon(tri(QPointF(0.64, 0.18), QPointF(0.16, 0.5), QPointF(0.64, 0.82)));
        break;
    case Symbol::MinuteForward:
        p.drawPolygon(tri(QPointF(0.06, 0.2), QPointF(0.44, 0.5), QPointF(0.06, 0.8)));
        p.drawPolygon(tri(QPointF(0.42, 0.2), QPointF(0.80, 0.5), QPointF(0.42, 0.8)));
        p.drawRect(QRectF(0.80, 0.2, 0.10, 0.6));
        break;
    case Symbol::MinuteBack:
        p.drawPolygon(tri(QPointF(0.94, 0.2), QPointF(0.56, 0.5), QPointF(0.94, 0.8)));
        p.drawPolygon(tri(QPointF(0.58, 0.2), QPointF(0.20, 0.5), QPointF(0.58, 0.8)));
        p.drawRect(QRectF(0.10, 0.2, 0.10, 0.6));
        break;
    case Symbol::Aspect:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.14, 0.20, 0.72, 0.60)); // close to 4:3 inside a wide button
        p.setPen(thin);
        p.drawLine(QPointF(0.34, 0.20), QPointF(0.34, 0.80));
        p.drawLine(QPointF(0.66, 0.20), QPointF(0.66, 0.80));
        break;
    case Symbol::Clock:
    case Symbol::ClockOff:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0.5, 0.5), 0.38, 0.38);
        p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.26));
        p.drawLine(QPointF(0.5, 0.5), QPointF(0.68, 0.58));
        if (s == Symbol::ClockOff) {
            // Unlike MapPinOff, this slash is drawn over the clock with no gap band.
            p.drawLine(QPointF(0.12, 0.12), QPointF(0.88, 0.88));
        }
        break;
    case Symbol::ArrowLeft:
        p.drawPolygon(tri(QPointF(0.70, 0.18), QPointF(0.26, 0.5), QPointF(0.70, 0.82)));
        break;
    case Symbol::ArrowRight:
        p.drawPolygon(tri(QPointF(0.30, 0.18), QPointF(0.74, 0.5), QPointF(0.30, 0.82)));
        break;
    }
    p.restore();
}

// A flat rounded button face with a centred symbol. The pressed look is a darker face with the
// symbol in the accent colour, one pixel lower.
QImage button(int w, int h, Symbol s, bool pressed, const QColor& surround = kShell,
              bool accent_face = false) {
    QImage img = blank(w, h, surround);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Half-pixel offsets put the one-pixel edge on pixel centres, so it stays sharp under
    // antialiasing.
    const QRectF face(0.5, 0.5, w - 1.0, h - 1.0);
    // For a 104 x 38 button the corner radius is 38 * 0.18 = 6.84 pixels and the symbol box side
    // is 38 * 0.62 = 23.56.
    const qreal radius = std::min(w, h) * 0.18;
    QColor fill = pressed ? kFacePressed : kFace;
    if (accent_face) {
        fill = pressed ? kAccent.darker(160) : kAccent.darker(125);
    }
    p.setPen(QPen(pressed ? kAccent.darker(130) : kEdge, 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(face, radius, radius);
    const qreal side = std::min(w, h) * 0.62;
    QRectF box(0, 0, side, side);
    // The pressed symbol sits one pixel lower than the normal one.
    box.moveCenter(QPointF(w / 2.0, h / 2.0 + (pressed ? 1.0 : 0.0)));
    if (s == Symbol::Aspect) {
        // Aspect gets a 4:3 box from the height alone: on a 64 x 21 button it is 17.36 x 13.02
        // pixels.
        box = QRectF(0, 0, h * 0.62 * 4.0 / 3.0, h * 0.62);
        box.moveCenter(QPointF(w / 2.0, h / 2.0 + (pressed ? 1.0 : 0.0)));
    }
    draw_symbol(p, s, box, pressed ? kAccent : kSymbol);
    return img;
}

// A groove of a horizontal slider part, stretched by the slider over any length.
QImage groove(int w, int h, const QColor& bg, const QColor& fill) {
    QImage img = blank(w, h, bg);
    QPainter p(&img);
    // For a 10-pixel-high groove the band is 3 pixels high at y 3; for 20 pixels it is 6 high at y
    // 7. It is never thinner than 2.
    const int gh = std::max(2, h / 3);
    p.fillRect(QRect(0, (h - gh) / 2, w, gh), fill);
    return img;
}

// A strip of three thumb frames (normal, hover, pressed), side by side.
QImage thumb_strip(int fw, int fh, const QColor& bg) {
    QImage img = blank(fw * 3, fh, bg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Frame order in the strip is normal, hover, pressed, matching the fills by index.
    const QColor fills[3] = {QColor(200, 200, 204), QColor(250, 250, 250), kAccent};
    for (int i = 0; i < 3; ++i) {
        // Frame i starts at i * fw; the inset keeps a 1.5-pixel gap between neighbouring frames.
        const QRectF r(i * fw + 1.5, 0.5, fw - 3.0, fh - 1.0);
        p.setPen(QPen(QColor(30, 30, 30), 1.0));
        p.setBrush(fills[i]);
        p.drawRoundedRect(r, 3, 3);
        p.setPen(QPen(QColor(90, 90, 96), 1.0));
        const qreal cx = i * fw + fw / 2.0;
        p.drawLine(QPointF(cx, 3), QPointF(cx, fh - 3));
    }
    return img;
}

void draw_wordmark(QPainter& p, const QRectF& r, const QColor& c, qreal pixel_height) {
    if (qGuiApp == nullptr) {
        return; // no font database without a GUI application
    }
    QFont f(QStringLiteral("Arial"));
    // Pixel size is kept at 1 or more, so very small pictures still get a valid font.
    f.setPixelSize(std::max(1, qRound(pixel_height)));
    f.setBold(true);
    f.setLetterSpacing(QFont::PercentageSpacing, 108);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("TARSEL BENDRO"));
}

// The lens emblem of the product: a camera lens in a ring.
void draw_emblem(QPainter& p, QPointF centre, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The ring's pen width grows with the radius, so the emblem looks the same at every size.
    p.setPen(QPen(kAccent, radius * 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius * 0.9, radius * 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 230, 232));
    p.drawEllipse(centre, radius * 0.6, radius * 0.6);
    p.setBrush(kShellDark);
    p.drawEllipse(centre, radius * 0.38, radius * 0.38);
    p.setBrush(kAccent);
    p.drawEllipse(centre, radius * 0.16, radius * 0.16);
    p.setBrush(QColor(255, 255, 255, 200));
    // A translucent highlight up and to the left of the lens centre.
    p.drawEllipse(centre + QPointF(-radius * 0.18, -radius * 0.18), radius * 0.07, radius * 0.07);
    p.restore();
}

QImage logo(int w, int h) {
    QImage img = blank(w, h, QColor(16, 18, 22));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // u is one pixel of the 540-high design: 1 for the 960 x 540 logos and 2 for the 1920 x 1080
    // ones, where the emblem radius becomes 220.
    const qreal u = h / 540.0;
    draw_emblem(p, QPointF(w / 2.0, h * 0.40), 110 * u);
    draw_wordmark(p, QRectF(0, h * 0.64, w, 70 * u), QColor(236, 236, 236), 54 * u);
    // The accent bar spans 24 percent of the width from 0.38, so it is centred under the
    // lettering.
    p.fillRect(QRectF(w * 0.38, h * 0.79, w * 0.24, 3 * u), kAccent);
    return img;
}

QImage main_background() {
    QImage img = blank(1050, 730, kShell);
    QPainter p(&img);
    // A dark 48-pixel title row closed by a one-pixel edge line.
    p.fillRect(QRect(0, 0, 1050, 48), kShellDark);
    p.fillRect(QRect(0, 48, 1050, 1), kEdge);
    // Frames behind the player, the list, the map, the graph and the transport bar.
    const QColor frame(24, 24, 26);
    p.fillRect(QRect(315, 51, 732, 420), frame);
    p.fillRect(QRect(3, 51, 304, 389), frame);
    p.fillRect(QRect(3, 512, 304, 200), frame);
    p.fillRect(QRect(319, 490, 550, 170), frame);
    p.fillRect(QRect(315, 666, 732, 50), kShellDark);
    p.fillRect(QRect(3, 482, 304, 1), kEdge);
    p.setRenderHint(QPainter::Antialiasing);
    draw_emblem(p, QPointF(28, 24), 17);
    // Same guard as draw_wordmark: without a GUI application the title row gets only the emblem.
    if (qGuiApp != nullptr) {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(17);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(236, 236, 236));
        p.drawText(QRect(52, 0, 250, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("TARSEL BENDRO"));
    }
    return img;
}

QImage drive_background() {
    QImage img = blank(947, 730, kNavy);
    QPainter p(&img);
    // The 40-pixel title band; the emblem below is centred on its middle line.
    p.fillRect(QRect(0, 0, 947, 40), QColor(14, 50, 101));
    p.fillRect(QRect(20, 260, 300, 230), kNavyLight.darker(140));
    p.fillRect(QRect(20, 525, 300, 195), kNavyLight.darker(140));
    p.fillRect(QRect(20, 50, 300, 200), kNavyLight.darker(140));
    p.fillRect(QRect(335, 50, 600, 660), QColor(8, 28, 64));
    p.setRenderHint(QPainter::Antialiasing);
    // At the right end of the title band: the title text starts 20 pixels in.
    draw_emblem(p, QPointF(947 - 24, 20), 14);
    return img;
}

QImage calendar_background() {
    QImage img = blank(166, 173, kNavyLight);
    QPainter p(&img);
    p.fillRect(QRect(0, 0, 166, 30), QColor(14, 50, 101));
    p.fillRect(QRect(6, 44, 154, 1), QColor(90, 110, 140));
    return img;
}

QImage full_screen_bar() {
    QImage img = blank(830, 40, kShell);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 1.0));
    p.setBrush(kShellDark);
    p.drawRoundedRect(QRectF(0.5, 0.5, 829, 39), 8, 8);
    return img;
}

// The programs' icons share a dark rounded square.
QImage icon_square(int w, int h) {
    // Premultiplied ARGB filled transparent, so the corners outside the rounded square stay
    // see-through.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kShellDark);
    p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.2, h * 0.2);
    return img;
}

QImage app_icon(int w, int h) {
    QImage img = icon_square(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // For a 32-pixel icon the emblem radius is 14.4, nearly filling the square.
    draw_emblem(p, QPointF(w / 2.0, h / 2.0), w * 0.45);
    return img;
}

// The update checker's icons: the program's rounded square with the update arrow; the about box's
// carries the viewer's emblem small in its corner.
QImage update_icon(int w, int h, bool about) {
    QImage img = icon_square(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_symbol(p, Symbol::Update, QRectF(w * 0.12, h * 0.12, w * 0.76, h * 0.76), kAccent);
    if (about)
        draw_emblem(p, QPointF(w * 0.78, h * 0.78), w * 0.2);
    return img;
}

// Ids come in normal and pressed pairs that share one case; the pressed flag is true only for the
// second id of the pair. Most sizes come from the table, but the backgrounds, strips and bar use
// their own fixed sizes.
QImage draw(const PictureInfo& info) {
    const int w = info.width;
    const int h = info.height;
    switch (info.id) {
    case 128:
        return app_icon(w, h);
    case 162:
    case 999:
        return update_icon(w, h, info.id == 999);
    case 136:
    case 137:
    case 138:
        // 137 is the pressed look; 138, the hover look, is unpressed with an accent face.
        return button(w, h, Symbol::Cross, info.id == 137, kTitleBand, info.id == 138);
    case 177:
        // The strip ignores the table's size: three 18-pixel frames make 54 x 12, matching entry
        // 177.
        return thumb_strip(18, 12, kShell);
    case 179:
        return groove(w, h, kShell, QColor(110, 110, 114));
    case 625:
        return groove(w, h, kShell, kAccent);
    case 203:
    case 209:
    case 635:
    case 636:
        return logo(w, h);
    case 253:
        return groove(w, h, kNavy, QColor(90, 110, 140));
    case 256:
        return groove(w, h, kNavy, kAccent);
    case 254:
        // Three 14-pixel frames make the 42 x 20 of entry 254.
        return thumb_strip(14, 20, kNavy);
    case 257:
    case 258:
        return button(w, h, Symbol::Camera, info.id == 258, kNavy);
    case 259:
    case 260:
        return button(w, h, Symbol::Cross, info.id == 260, kNavy);
    case 261:
        return drive_background();
    case 262:
    case 263:
        return button(w, h, Symbol::MapPin, info.id == 263, kNavy);
    case 264:
    case 265:
        return button(w, h, Symbol::Stop, info.id == 265, kNavy);
    case 266:
    case 267:
        return button(w, h, Symbol::Play, info.id == 267, kNavy);
    case 268:
    case 269:
        return button(w, h, Symbol::Print, info.id == 269, kNavy);
    case 271:
        // Both clock pictures use the unpressed face; on and off differ only by the slash.
        return button(w, h, Symbol::Clock, false, kNavy);
    case 272:
        return button(w, h, Symbol::ClockOff, false, kNavy);
    case 566:
    case 626:
        // Pictures the main window keeps but never draws are plain shell-coloured squares.
        return blank(w, h, kShell);
    case 567:
    case 568:
        return button(w, h, Symbol::Print, info.id == 568);
    case 569:
    case 570:
        return button(w, h, Symbol::Camera, info.id == 570);
    case 571:
    case 572:
        return button(w, h, Symbol::Gear, info.id == 572);
    case 573:
    case 574:
        return button(w, h, Symbol::Update, info.id == 574);
    case 575:
    case 576:
        return button(w, h, Symbol::Cross, info.id == 576, kShellDark);
    case 577:
    case 578:
        return button(w, h, Symbol::FullScreen, info.id == 578, kShellDark);
    case 579:
    case 580:
        return button(w, h, Symbol::Minimise, info.id == 580, kShellDark);
    case 581:
    case 582:
        return button(w, h, Symbol::Folder, info.id == 582);
    case 583:
    case 584:
        return button(w, h, Symbol::Card, info.id == 584);
    case 585:
        return button(w, h, Symbol::MapPin, false);
    case 586:
        return button(w, h, Symbol::MapPinOff, false);
    case 587:
    case 623:
        // The pairs here are not adjacent ids: 587 and 623 share the wave symbol, and 624 and 588
        // the gauge.
        return button(w, h, Symbol::Wave, info.id == 623);
    case 624:
    case 588:
        return button(w, h, Symbol::Gauge, info.id == 588);
    case 589:
    case 590:
        return button(w, h, Symbol::ZoomIn, info.id == 590);
    case 591:
    case 592:
        return button(w, h, Symbol::ZoomOut, info.id == 592);
    case 595:
    case 596:
        return button(w, h, Symbol::MinuteBack, info.id == 596);
    case 597:
    case 598:
        return button(w, h, Symbol::StepBack, info.id == 598);
    case 599:
    case 600:
        return button(w, h, Symbol::Play, info.id == 600);
    case 601:
    case 602:
        return button(w, h, Symbol::StepForward, info.id == 602);
    case 603:
    case 604:
        return button(w, h, Symbol::MinuteForward, info.id == 604);
    case 605:
    case 606:
        return button(w, h, Symbol::Stop, info.id == 606);
    case 607:
    case 608:
        return button(w, h, Symbol::Pause, info.id == 608);
    case 609:
        return full_screen_bar();
    case 627:
    case 628:
        return button(w, h, Symbol::Restore, info.id == 628, kShellDark);
    case 631:
    case 632:
        return button(w, h, Symbol::Aspect, info.id == 632, kShellDark);
    case 633:
    case 634:
        return button(w, h, Symbol::Aspect, info.id == 634, kShellDark, true);
    case 637:
        return main_background();
    case 1600:
        return calendar_background();
    case 1601:
    case 1602:
        return button(w, h, Symbol::ArrowLeft, info.id == 1602, kNavyLight);
    case 1603:
    case 1604:
        return button(w, h, Symbol::ArrowRight, info.id == 1604, kNavyLight);
    // An id that is in the table but has no case here comes out as a plain shell-coloured image of
    // its listed size.
    default:
        return blank(w, h, kShell);
    }
}

} // namespace

QImage load_bitmap(int id) {
    // An id outside the table gives a null image, which make_pictures counts as a failed write.
    const auto info = find_picture(id);
    if (!info) {
        return {};
    }
    QImage img = draw(*info);
    // The table is the contract; a drawing routine of another size would be a bug here, not a
    // surprise in a window.
    if (img.width() != info->width || img.height() != info->height) {
        // copy crops a larger drawing to the table's size; for a smaller one Qt fills the area
        // beyond the drawing with zero pixels, which shows as black in RGB32.
        img = img.copy(0, 0, info->width, info->height);
    }
    return img;
}

QPixmap load_pixmap(int id) {
    // Same picture and size as load_bitmap, converted for widgets that take a pixmap.
    return QPixmap::fromImage(load_bitmap(id));
}

} // namespace pictures
