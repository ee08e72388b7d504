/*
 * Keeps one tile's latest picture in a single block of kPixelBytes guarded by m_lock, with a fresh
 * flag for a picture the render thread has not taken yet. The decode thread writes with store
 * (copy) or store_swap (block exchange), or re-marks the old picture with refresh, and may then
 * sleep in wait_taken. The render thread's take copies the picture out, clears fresh and wakes
 * that waiter through m_taken, while copy reads without touching the flag.
 */
#include "player/frame_store.h"

#include "player/stream_probe.h"

#include <cstring>

namespace nivora {

namespace {
bool picture_size_fits(std::int32_t width, std::int32_t height, std::int32_t bytes_per_pixel) {
    // These limits keep every accepted picture inside the block: 1920 x 1088 x 4 = 8,355,840 bytes
    // = kPixelBytes.
    return width > 0 && height > 0 && bytes_per_pixel > 0 && bytes_per_pixel <= 4 && width <= 1920 &&
           height <= 1088;
}
} // namespace

bool FrameStore::ensure_block_locked() {
    if (!m_pixels)
        m_pixels = alloc_retry(kPixelBytes);
    return m_pixels != nullptr;
}

void FrameStore::set_picture_locked(std::int32_t channel, std::int32_t device_channel, std::int32_t width,
                                    std::int32_t height, std::int32_t bytes_per_pixel) {
    m_channel = channel;
    m_device_channel = device_channel;
    m_width = width;
    m_height = height;
    m_bytes_per_pixel = bytes_per_pixel;
    m_fresh = true;
}

bool FrameStore::store(std::int32_t channel, std::int32_t device_channel, std::int32_t width,
                       std::int32_t height, std::int32_t bytes_per_pixel, const std::uint8_t* pixels) {
    if (!picture_size_fits(width, height, bytes_per_pixel) || pixels == nullptr)
        return false;
    // Worked out before the lock; the limits cap it at 8,355,840, so it cannot overflow.
    const std::size_t bytes = static_cast<std::size_t>(width) * height * bytes_per_pixel;
    std::lock_guard guard(m_lock);
    if (!ensure_block_locked())
        return false;
    std::memcpy(m_pixels.get(), pixels, bytes);
    set_picture_locked(channel, device_channel, width, height, bytes_per_pixel);
    return true;
}

bool FrameStore::store_swap(std::int32_t channel, std::int32_t device_channel, std::int32_t width,
                            std::int32_t height, std::int32_t bytes_per_pixel,
                            std::unique_ptr<std::uint8_t[]>& pixels) {
    if (!picture_size_fits(width, height, bytes_per_pixel) || !pixels)
        return false;
    std::lock_guard guard(m_lock);
    // Making sure the store owns a block first means that a successful swap always hands the
    // caller back a non-null block.
    if (!ensure_block_locked())
        return false;
    m_pixels.swap(pixels);
    set_picture_locked(channel, device_channel, width, height, bytes_per_pixel);
    return true;
}

bool FrameStore::refresh() {
    std::lock_guard guard(m_lock);
    // A width of 0 means nothing was ever stored, because the size check refuses width 0.
    if (!m_pixels || m_width == 0)
        return false;
    m_fresh = true;
    return true;
}

bool FrameStore::fresh() const {
    std::lock_guard guard(m_lock);
    return m_fresh;
}

bool FrameStore::wait_taken(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_lock);
    // The predicate is checked again on every wake, so the call returns false only when the
    // picture is still fresh at the time-out.
    return m_taken.wait_for(guard, timeout, [this] { return !m_fresh; });
}

bool FrameStore::copy_locked(Picture& out) const {
    if (!m_pixels || m_width == 0)
        return false;
    out.channel = m_channel;
    out.device_channel = m_device_channel;
    out.width = m_width;
    out.height = m_height;
    out.bytes_per_pixel = m_bytes_per_pixel;
    const std::size_t bytes = static_cast<std::size_t>(m_width) * m_height * m_bytes_per_pixel;
    out.pixels.assign(m_pixels.get(), m_pixels.get() + bytes);
    return true;
}

bool FrameStore::take(Picture& out) {
    std::lock_guard guard(m_lock);
    if (!copy_locked(out))
        return false;
    // Waiters are woken only on a change from fresh to taken.
    if (m_fresh) {
        m_fresh = false;
        m_taken.notify_all();
    }
    return true;
}

bool FrameStore::copy(Picture& out) const {
    std::lock_guard guard(m_lock);
    return copy_locked(out);
}

} // namespace nivora
