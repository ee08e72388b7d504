// The last converted picture of a tile, handed from its decode thread to the render thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nivora {

class FrameStore {
public:
    static constexpr std::size_t kPixelBytes = 0x7F8000; // 1920 x 1088 x 4

    struct Picture {
        std::int32_t channel = 0;
        std::int32_t device_channel = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t bytes_per_pixel = 0;
        std::vector<std::uint8_t> pixels; // width x height x bytes_per_pixel
    };

    // Copies the picture in and marks it fresh. Refused (false) for a zero size, a picture that
    // does not fit the 1920 x 1088 x 4 block, a null buffer, or when the block cannot be allocated.
    bool store(std::int32_t channel, std::int32_t device_channel, std::int32_t width, std::int32_t height,
               std::int32_t bytes_per_pixel, const std::uint8_t* pixels);
    // The same, handing the caller's block over instead of copying it: pixels must hold
    // kPixelBytes; on success it holds the store's previous block (contents unspecified).
    bool store_swap(std::int32_t channel, std::int32_t device_channel, std::int32_t width,
                    std::int32_t height, std::int32_t bytes_per_pixel,
                    std::unique_ptr<std::uint8_t[]>& pixels);
    // Marks the stored picture fresh again (the decoder had no new picture); false when none.
    bool refresh();
    bool fresh() const;
    // Waits until the picture has been taken (or the store emptied) or the time-out passed; true
    // when it is no longer fresh. The decode thread sleeps here instead of polling.
    bool wait_taken(std::chrono::milliseconds timeout);
    // The render thread's take: copies the picture out and clears the fresh flag. False when no
    // picture was ever stored.
    bool take(Picture& out);
    // A copy without taking it (snapshot, capture).
    bool copy(Picture& out) const;
    // Runs f(width, height, bytes_per_pixel, pixels, fresh) under the lock; pixels is null before
    // the first store. f may clear fresh to take the picture without copying it.
    template <class F> void access(F&& f) {
        std::lock_guard guard(m_lock);
        const bool was_fresh = m_fresh;
        f(m_width, m_height, m_bytes_per_pixel, static_cast<const std::uint8_t*>(m_pixels.get()), m_fresh);
        if (was_fresh && !m_fresh)
            m_taken.notify_all();
    }

private:
    // Both need m_lock held.
    bool ensure_block_locked();
    void set_picture_locked(std::int32_t channel, std::int32_t device_channel, std::int32_t width,
                            std::int32_t height, std::int32_t bytes_per_pixel);

    bool copy_locked(Picture& out) const;

    mutable std::mutex m_lock;
    std::condition_variable m_taken;
    std::int32_t m_channel = 0;
    std::int32_t m_device_channel = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_bytes_per_pixel = 0;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    bool m_fresh = false;
};

} // namespace nivora
