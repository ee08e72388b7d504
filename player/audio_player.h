// The control's sound output: audio frames from the host are cut into a ring of 26 small device
// buffers. A semaphore counts the buffers that may be filled; the device gives a count back each
// time it has played one, so a full ring holds the host for at most a millisecond per buffer.
#pragma once

#include "platform/audio/wave_out.h"
#include "platform/sync/semaphore.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace nivora {

struct AudioBufferSlot {
    plat::WaveHeader header;
    plat::WaveOut* device = nullptr;
    std::int32_t fill = 0;
    struct FreeBlock {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, FreeBlock> block; // 16-byte aligned
};

class CAudioPlayer {
public:
    // Opens the device (waveOutOpen): a test hands in its own devices.
    using DeviceOpener = std::function<plat::MmResult(std::unique_ptr<plat::WaveOut>&,
                                                      const plat::WaveFormat&, plat::WaveOutProc)>;

    static constexpr std::int32_t kSlotCount = 26;
    // The longest Write waits for a free buffer.
    static constexpr std::chrono::milliseconds kSlotWait{1};
    // Close retries a buffer the device still holds every 10 ms, for this long in all.
    static constexpr std::chrono::milliseconds kUnprepareRetry{10};
    static constexpr std::chrono::milliseconds kCloseWait{500};
    static constexpr std::int32_t kMaxVolume = 15;

    // The default opener is the platform's device (ALSA, or the null device when none opens).
    explicit CAudioPlayer(DeviceOpener opener = {});
    ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    // Tag 1 (PCM): 16000 Hz and 4000-byte buffers; any other tag 8000 Hz and 320-byte buffers.
    // One channel. True when the device is open with all buffers ready.
    bool Open(std::int32_t format_tag, std::int32_t bits_per_sample);
    // Queues `length` bytes; nothing when the player is closed.
    void Write(const std::uint8_t* bytes, std::size_t length);
    // Level 0..15 (outside values are taken as the nearest end). 1 applied, 0 device not open.
    std::int32_t SetVolume(std::int32_t level);
    void Close();
    // The device callback: a played buffer frees one slot.
    void WaveOutProc(plat::WaveOutMessage message, plat::WaveHeader* header);

    bool is_open() const { return m_open != 0; }
    const plat::WaveFormat& format() const { return m_format; }
    std::uint32_t buffer_bytes() const { return m_buffer_bytes; }
    std::int32_t current_slot() const { return m_current_slot; }
    // Bytes waiting in the slot being filled.
    std::int32_t current_fill() const;
    // Slots that may be filled now.
    std::int32_t free_slots() const { return m_free_slots ? m_free_slots->count() : 0; }
    plat::WaveOut* device() const { return m_device.get(); }

private:
    void destroy_slots();

    DeviceOpener m_opener;
    std::int32_t m_open = 0;
    std::unique_ptr<plat::Semaphore> m_free_slots;
    std::int32_t m_slot_count = kSlotCount;
    std::int32_t m_current_slot = 0;
    std::int32_t m_need_slot = 1;
    std::vector<std::unique_ptr<AudioBufferSlot>> m_slots;
    std::unique_ptr<plat::WaveOut> m_device;
    plat::WaveFormat m_format;
    std::uint32_t m_buffer_bytes = 0;
};

} // namespace nivora
