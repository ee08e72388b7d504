// The on-screen text of the render engine: channel names, the covert notice and the picture sizes
// over the tiles, and the timestamp stamped on snapshots and captures.
#include "player/render_engine.h"
#include "player/timestamp_text.h"

#include <QPainter>

#include <chrono>
#include <thread>

namespace nivora {

namespace {

// The colours are ARGB with an opaque alpha byte and become pens through QColor::fromRgba.
// kTimestampHeight is both the timestamp font's pixel size and the height of the strip it is drawn
// in.
constexpr QRgb kTextBlack = 0xFF000000;
constexpr QRgb kTextWhite = 0xFFFFFFFF;
constexpr QRgb kTextYellow = 0xFFFFFF00;
constexpr QRgb kTextGreen = 0xFF006100;
constexpr int kTimestampHeight = 15;

// Text clipped to its rectangle, first as a black shadow one pixel down and right.
void shadowed_text(QPainter& p, const QRect& rect, int flags, const QString& text, QRgb colour) {
    // The shadow is clipped to its own shifted rectangle, so the one-pixel offset is not cut off
    // by rect. The clip then goes back to rect, so the coloured text stays inside its box.
    const QRect shadow = rect.translated(1, 1);
    p.setClipRect(shadow);
    p.setPen(QColor::fromRgba(kTextBlack));
    p.drawText(shadow, flags, text);
    p.setClipRect(rect);
    p.setPen(QColor::fromRgba(colour));
    p.drawText(rect, flags, text);
}

QRect to_rect(const TileRectangle& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

} // namespace

// Layout, views and infos are copied under m_layout_lock, and all painting then runs on those
// copies without the lock. This way the render pass never holds the lock while drawing, and
// setters on other threads never wait for text to be drawn.
void CRenderEngine::DrawText(AdapterDevices& adapter) {
    if (adapter.back_buffer.isNull())
        return;
    SplitLayout layout;
    std::array<TileView, kTileCount> views;
    std::array<TileInfo, kTileCount> infos;
    {
        std::lock_guard guard(m_layout_lock);
        layout = m_layout;
        views = m_views;
        infos = m_infos;
    }
    const bool cover = text_flag(kCover) != 0;
    const bool names = text_flag(kChannelName) != 0;
    const bool sizes = text_flag(kResolution) != 0;
    const QSize bb = adapter.back_buffer.size();
    // Positions beyond the four tiles carry no text.
    const int positions = std::min<std::int32_t>(layout.split_mode, kTileCount);
    QPainter p(&adapter.back_buffer);
    for (int i = 0; i < positions; ++i) {
        // With yield_sleeps set, the thread pauses 1 ms before every second position (0, 2, …) to
        // give up the processor during a long text pass.
        if (m_options.yield_sleeps && i % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int t = layout.tile_at_position(i);
        if (t < 0 || t >= kTileCount)
            continue;
        const TileRectangle r = TileRect(i, layout.split_mode, bb.width(), bb.height());
        const TileInfo& info = infos[static_cast<std::size_t>(t)];
        // A covert tile shows only the centred notice in the larger font, with no name and no
        // picture size. A tile with a nonzero covert_exemption is drawn as usual.
        if (cover && info.covert != 0 && info.covert_exemption == 0) {
            p.setFont(adapter.font2);
            p.setClipRect(to_rect(r));
            p.setPen(QColor::fromRgba(kTextWhite));
            p.drawText(to_rect(r), Qt::AlignCenter, QStringLiteral("COVERT ON"));
            continue;
        }
        p.setFont(adapter.font1);
        // name is a zero-terminated UTF-16 array, so a zero first character means the tile has no
        // name to show.
        if (names && info.name[0] != u'\0') {
            const QString name = QString::fromUtf16(info.name.data());
            // The name box starts 5 px inside the tile and reaches 44 px down. The size line's
            // box, at 20 to 39 px, lies inside it, just below the first line of the name.
            const QRect rect(QPoint(r.left + 5, r.top + 5), QPoint(r.right - 1, r.top + 44));
            shadowed_text(p, rect, Qt::AlignLeft | Qt::AlignTop, name,
                          t == layout.selected_tile ? kTextYellow : kTextWhite);
        }
        const TileRectangle& picture = views[static_cast<std::size_t>(t)].picture;
        if (sizes && picture.width() > 0 && picture.height() > 0) {
            // A 704 by 576 picture, for example, reads "704 × 576".
            const QString text = QStringLiteral("%1 \u00D7 %2").arg(picture.width()).arg(picture.height());
            const QRect rect(QPoint(r.left + 5, r.top + 20), QPoint(r.right - 1, r.top + 39));
            shadowed_text(p, rect, Qt::AlignLeft | Qt::AlignTop, text, kTextGreen);
        }
    }
}

void CRenderEngine::DrawTimestamp(QImage& surface, std::uint32_t t, std::int32_t dlsFlag,
                                  std::int32_t format) {
    // An empty string from timestamp_text means nothing is stamped, and the surface is left
    // untouched.
    const std::string text = timestamp_text(t, dlsFlag, format);
    if (text.empty() || surface.isNull())
        return;
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kTimestampHeight);
    font.setWeight(QFont::Black);
    font.setStyleHint(QFont::SansSerif);
    QPainter p(&surface);
    // The strip covers the bottom kTimestampHeight rows. On a 1088-row surface that is rows 1073
    // to 1087, and the text is centred across the full width.
    const QRect strip(0, surface.height() - kTimestampHeight, surface.width(), kTimestampHeight);
    p.setClipRect(strip);
    p.setFont(font);
    p.setPen(QColor(255, 255, 0));
    p.drawText(strip, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(text));
}

} // namespace nivora
