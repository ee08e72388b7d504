// The decode thread of one tile: pops the access units of the channel its tile is bound to,
// decodes them, converts each picture to the surface's layout and stores it for the render thread.
// The render side is reached only through DecodeOwner.
#pragma once

#include "player/channel_stream_buffer.h"
#include "player/frame_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nivora {

// The highest decoding frame limit a host can set, and the default: every picture of a group.
inline constexpr std::int32_t kMaxFrameLimit = 30;

struct TileBinding {
    std::int32_t stream_channel = -1; // site index; negative when the tile is unbound
    std::int32_t device_channel = -1;
    std::int32_t source_tile = 0;
    bool primary = true; // false when another tile already shows the same pair
};

struct SurfaceFormat {
    int bits_per_pixel = 32;
    int xvid_colorspace = 64; // BGRA
};

// What a decode thread needs from its engine. All calls come from the decode thread.
class DecodeOwner {
public:
    virtual TileBinding tile_binding(int tile) = 0;
    virtual std::int32_t frame_limit(int tile) = 0; // 1..kMaxFrameLimit
    virtual std::int32_t max_split_mode() = 0;
    virtual bool has_control() = 0;
    virtual int pop_stream_frame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                                 std::size_t capacity) = 0;
    // Waits until a frame may be queued on channel, at most timeout. The default polls: it naps a
    // millisecond. An owner that can be woken by the push sleeps until then.
    virtual void wait_stream_frame(int channel, std::chrono::milliseconds timeout) {
        (void)channel;
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
    }
    virtual FrameStore& frame_store(int tile) = 0;
    virtual SurfaceFormat surface_format() = 0;
    // A picture of a new size: the tile's zoom goes back to the whole picture.
    virtual void picture_size_changed(int tile, int width, int height) = 0;
    // One more picture decoded (the pictures-per-second counter).
    virtual void picture_decoded() = 0;
    // A picture was stored: wake the render thread.
    virtual void picture_stored(int tile) = 0;

protected:
    ~DecodeOwner() = default;
};

struct DecodeThreadSlot {
    std::atomic<std::int32_t> running{0};
    std::thread thread;
};

class DecodeThread {
public:
    DecodeThread(DecodeOwner& owner, int tile) : m_owner(owner), m_tile(tile) {}
    ~DecodeThread() { stop(); }
    DecodeThread(const DecodeThread&) = delete;
    DecodeThread& operator=(const DecodeThread&) = delete;

    void start();
    // Clears the running flag without waiting: the thread ends at its next wake-up.
    void request_stop() { m_slot.running.store(0); }
    // Clears the running flag and waits for the thread; every wait of the thread looks at the flag.
    void stop();
    // The longest an idle thread sleeps before it looks at its binding and running flag again.
    static constexpr std::chrono::milliseconds kIdleWait{20};
    bool running() const { return m_slot.running.load() != 0; }

    // Size of the work buffer: the largest frame slot plus the decoder's read-ahead.
    static constexpr std::size_t kWorkBufferBytes = static_cast<std::size_t>(kMaxStreamFrameBytes) + 64;

private:
    void run();
    bool nap(int milliseconds);

    DecodeOwner& m_owner;
    const int m_tile;
    DecodeThreadSlot m_slot;
};

} // namespace nivora
