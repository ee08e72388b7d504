/*
 * Paints the partition ratio bar: a white background, a one-pixel frame, then each segment's fill
 * and centred white label as partition_layout places them for the preset letter and the current
 * size. The layout is recomputed on every paint, so a resize needs no extra step, and SetLetter
 * only stores the letter and schedules a repaint.
 */
#include "ui_partition.h"

#include "partition_layout.h"

#include <QPainter>

namespace {

// Unpacks 0xRRGGBB and ignores the top byte: 0x336699 gives red 51, green 102, blue 153.
QColor rgb(std::uint32_t c) {
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>(c & 0xFF));
}

QRect to_qrect(const setup::PxRect& r) {
    return QRect(r.x, r.y, r.w, r.h);
}

} // namespace

UIPartition::UIPartition(QWidget* parent) : QWidget(parent) {
    m_labelFont.setFamily(QStringLiteral("Arial"));
    m_labelFont.setPointSize(8);
}

void UIPartition::SetLetter(const QString& letter) {
    m_letter = letter;
    update();
}

void UIPartition::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.fillRect(rect(), Qt::white);
    // The frame runs along the client edges; its right and bottom lines fall just outside.
    p.setPen(QPen(rgb(setup::kPartitionFrameColour), 1));
    const QPoint frame[] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    p.drawPolyline(frame, 5);

    const setup::PartitionLayout layout = setup::partition_layout(m_letter.toStdString(), w, h);
    for (const setup::PartitionSegment& seg : layout.segments)
        p.fillRect(to_qrect(seg.fill), rgb(seg.rgb));
    p.setFont(m_labelFont);
    p.setPen(Qt::white);
    // Labels are drawn in a second pass after every fill, so no later segment's fill paints over
    // an earlier label.
    for (const setup::PartitionSegment& seg : layout.segments)
        if (!seg.label.empty())
            p.drawText(to_qrect(seg.label_rect), Qt::AlignCenter | Qt::TextSingleLine,
                       QString::fromStdString(seg.label));
}
