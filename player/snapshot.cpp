// Snapshot and capture pictures of the render engine: what the host copies into its own buffer
// (zur_getsnapshot) and what the control writes to a BMP file (capture).
#include "player/render_engine.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace nivora {

namespace {

// Any depth other than 2, 3 or 4 bytes gives Invalid, which stored_picture treats as having no
// picture.
QImage::Format store_format(std::int32_t bytes_per_pixel) {
    switch (bytes_per_pixel) {
    case 2:
        return QImage::Format_RGB16;
    case 3:
        return QImage::Format_BGR888;
    case 4:
        return QImage::Format_RGB32;
    default:
        return QImage::Format_Invalid;
    }
}

bool valid_tile(std::int32_t tile) {
    return tile >= 0 && tile < kTileCount;
}

} // namespace

QImage CRenderEngine::stored_picture(int source) {
    QImage out;
    if (!valid_tile(source))
        return out;
    m_stores[static_cast<std::size_t>(source)]->access(
        [&](std::int32_t w, std::int32_t h, std::int32_t bpp, const std::uint8_t* pixels, bool&) {
            const QImage::Format format = store_format(bpp);
            // A null block, a non-positive size or an unknown depth leaves out null. Rows are
            // taken as packed: a 640×480 picture at 3 bytes has a 1920-byte stride.
            if (pixels == nullptr || w <= 0 || h <= 0 || format == QImage::Format_Invalid)
                return;
            // A view of the store's block, copied before the lock is released.
            out = QImage(pixels, w, h, w * bpp, format).convertToFormat(QImage::Format_RGB32);
        });
    return out;
}

std::int32_t CRenderEngine::Snapshot(std::uint8_t* buffer, std::size_t capacity, std::int32_t* width,
                                     std::int32_t* height, std::int32_t* bpp, std::int32_t time,
                                     std::int32_t dlsFlag, std::int32_t format, bool& no_back_buffer) {
    no_back_buffer = false;
    // A missing output pointer fails before any lock is taken, with no_back_buffer left false.
    if (buffer == nullptr || width == nullptr || height == nullptr || bpp == nullptr)
        return -1;
    // The engine lock is held for the whole copy, keeping m_adapters and its back buffer fixed
    // meanwhile; the layout lock is nested inside it, so that order must be kept.
    std::lock_guard guard(m_engine_lock);
    if (m_adapters.empty())
        return -1;
    // Only the first adapter's back buffer is used, even when several screens have records.
    const QImage& back = m_adapters.front().back_buffer;
    if (back.isNull()) {
        no_back_buffer = true;
        return -1;
    }
    SplitLayout layout;
    TileView view;
    {
        std::lock_guard layout_guard(m_layout_lock);
        layout = m_layout;
        if (valid_tile(layout.selected_tile))
            view = m_views[static_cast<std::size_t>(layout.selected_tile)];
    }
    QImage target;
    // In single view the back buffer is scaled to the picture's size: a 1920×1080 buffer with a
    // 704×576 picture gives a 704×576 snapshot.
    if (layout.split_mode == 1) {
        // The screen as shown, at the size of the selected tile's picture.
        const QSize size =
            view.picture.empty() ? back.size() : QSize(view.picture.width(), view.picture.height());
        target = QImage(size, QImage::Format_RGB32);
        if (target.isNull())
            return -1;
        QPainter p(&target);
        p.drawImage(target.rect(), back);
    } else {
        target = back.copy(0, 0, back.width(), back.height());
        if (target.isNull())
            return -1;
    }
    if (time != 0 || dlsFlag != 0)
        DrawTimestamp(target, static_cast<std::uint32_t>(time), dlsFlag, format);

    // The back buffer is always 32 bits here; a 16-bit display surface converts when drawn.
    const std::int32_t bits = 32;
    // For 704×576 the rows are 2816 bytes and 1,622,016 in all; the check runs before the output
    // fields or the buffer are touched.
    const std::size_t row_bytes = static_cast<std::size_t>(target.width()) * bits / 8;
    const std::size_t needed = row_bytes * static_cast<std::size_t>(target.height());
    if (needed > capacity)
        return -1;
    *width = target.width();
    *height = target.height();
    *bpp = bits;
    // Row i goes to slot h-1-i, so the top row lands last, as a bottom-up bitmap stores it.
    const int h = target.height();
    for (int i = 0; i < h; ++i)
        std::memcpy(buffer + static_cast<std::size_t>(h - 1 - i) * row_bytes, target.constScanLine(i),
                    row_bytes);
    return 0;
}

// Unlike Snapshot, single view draws from the bound source tile's decoded store, not from the back
// buffer, and stamping is the caller's choice.
QImage CRenderEngine::CapturePicture(bool stamp, std::uint32_t t, std::int32_t dlsFlag, std::int32_t format) {
    std::lock_guard guard(m_engine_lock);
    if (m_adapters.empty() || m_adapters.front().back_buffer.isNull())
        return {};
    const QImage& back = m_adapters.front().back_buffer;
    SplitLayout layout;
    TileView view;
    bool zoomed = false;
    {
        std::lock_guard layout_guard(m_layout_lock);
        layout = m_layout;
        if (valid_tile(layout.selected_tile))
            view = m_views[static_cast<std::size_t>(layout.selected_tile)];
        zoomed = m_zoom_used != 0;
    }
    QImage target;
    if (layout.split_mode == 1) {
        const QSize size =
            view.picture.empty() ? back.size() : QSize(view.picture.width(), view.picture.height());
        target = QImage(size, QImage::Format_RGB32);
        if (target.isNull())
            return {};
        QImage picture;
        // The selected position is translated to its bound source tile; stored_picture returns
        // null for an out-of-range source.
        if (valid_tile(layout.selected_tile)) {
            const auto& binding = layout.bindings[static_cast<std::size_t>(layout.selected_tile)];
            picture = stored_picture(binding.source_tile);
        }
        QPainter p(&target);
        if (!picture.isNull()) {
            // The picture at its own resolution, not the screen's; the zoomed part when zoomed.
            const TileRectangle& z =
                zoomed && !view.zoom.empty() ? view.zoom : TileRectangle{0, 0, size.width(), size.height()};
            p.drawImage(target.rect(), picture, QRect(z.left, z.top, z.width(), z.height()));
        } else {
            // Without a stored picture, the back buffer is scaled to the target instead.
            p.drawImage(target.rect(), back);
        }
    } else {
        target = back.copy(0, 0, back.width(), back.height());
        if (target.isNull())
            return {};
    }
    if (stamp)
        DrawTimestamp(target, t, dlsFlag, format);
    return target;
}

} // namespace nivora
