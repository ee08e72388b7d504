/*
 * Plays sound through a ring of equal buffer slots. Write copies bytes into the current slot and
 * queues it on the device once it is full, and the device's done message gives a slot back by
 * releasing the semaphore that counts free slots. Write does nothing until Open succeeds. Close,
 * which Open and the destructor also run, resets the device, waits a bounded time for its buffers,
 * then frees the device and only then the blocks.
 */
#include "player/audio_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace nivora {

namespace {

constexpr std::size_t kBlockAlignment = 16;

} // namespace

CAudioPlayer::CAudioPlayer(DeviceOpener opener) : m_opener(std::move(opener)) {
    if (!m_opener) {
        // A sound device that does not open leaves the sound silent: the user is told which device
        // and why, once for the life of this player rather than at every file.
        m_opener = [told = false](std::unique_ptr<plat::WaveOut>& device, const plat::WaveFormat& format,
                                  plat::WaveOutProc proc) mutable {
            std::string fallback;
            const plat::MmResult result = plat::wave_out_open(device, format, std::move(proc),
                                                              plat::WaveOutBackend::automatic, &fallback);
            if (!fallback.empty() && !told) {
                told = true;
                std::fprintf(stderr, "Sound: %s; playing without sound.\n", fallback.c_str());
            }
            return result;
        };
    }
}

CAudioPlayer::~CAudioPlayer() {
    Close();
}

bool CAudioPlayer::Open(std::int32_t format_tag, std::int32_t bits_per_sample) {
    Close();
    m_slot_count = kSlotCount;
    m_current_slot = 0;
    m_need_slot = 1;
    // The semaphore starts full because every slot is free until it is queued. Its maximum refuses
    // any release beyond kSlotCount.
    m_free_slots = std::make_unique<plat::Semaphore>(kSlotCount, kSlotCount);
    m_slots.clear();
    for (int i = 0; i < kSlotCount; ++i)
        m_slots.push_back(std::make_unique<AudioBufferSlot>());

    const bool pcm = format_tag == plat::WAVE_FORMAT_PCM;
    m_format = plat::WaveFormat{};
    m_format.format_tag = static_cast<std::uint16_t>(format_tag);
    m_format.channels = 1;
    // For example, 16-bit PCM has block_align 2 and 16000 * 2 = 32000 bytes a second, so a
    // 4000-byte buffer holds 125 ms. 8-bit sound at 8000 Hz with 320-byte buffers holds 40 ms.
    m_format.samples_per_sec = pcm ? 16000 : 8000;
    m_format.bits_per_sample = static_cast<std::uint16_t>(bits_per_sample);
    m_format.block_align = static_cast<std::uint16_t>(bits_per_sample / 8);
    m_format.avg_bytes_per_sec = m_format.samples_per_sec * m_format.block_align;
    m_buffer_bytes = pcm ? 4000 : 320;

    // The device calls back through this player's pointer, so the device must be gone before the
    // player is; Close destroys it.
    const plat::MmResult opened = m_opener(
        m_device, m_format, [this](plat::WaveOutMessage m, plat::WaveHeader* h) { WaveOutProc(m, h); });
    if (opened != plat::MmResult::ok || !m_device) {
        m_device.reset();
        destroy_slots();
        return false;
    }
    m_open = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, so the length is rounded up.
    // 4000 and 320 already are; 4001 would become 4016.
    const std::size_t rounded = (m_buffer_bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    for (auto& slot : m_slots) {
        slot->device = m_device.get();
        slot->fill = 0;
        slot->block.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kBlockAlignment, rounded)));
        if (!slot->block) {
            Close();
            return false;
        }
        slot->header.data = slot->block.get();
        slot->header.buffer_length = m_buffer_bytes;
        slot->header.flags.store(0);
        if (m_device->prepare(slot->header) != plat::MmResult::ok) {
            Close();
            return false;
        }
    }
    return true;
}

void CAudioPlayer::Write(const std::uint8_t* bytes, std::size_t length) {
    if (!m_open || bytes == nullptr || length == 0)
        return;
    while (length > 0) {
        // A count is taken once per slot, before its first byte. A slot left part-filled by an
        // earlier call keeps the count it already took.
        if (m_need_slot) {
            if (!m_free_slots->try_acquire_for(kSlotWait))
                return; // every buffer is still playing: the rest of this frame is dropped
            m_need_slot = 0;
        }
        AudioBufferSlot& slot = *m_slots[static_cast<std::size_t>(m_current_slot)];
        const std::size_t room = m_buffer_bytes - static_cast<std::size_t>(slot.fill);
        const std::size_t n = std::min(room, length);
        std::memcpy(slot.block.get() + slot.fill, bytes, n);
        slot.fill += static_cast<std::int32_t>(n);
        bytes += n;
        length -= n;
        // For example, with 640-byte frames and 4000-byte buffers, six frames fill 3840 bytes. The
        // seventh tops the slot up with 160 bytes, queues it, and starts the next slot with its
        // other 480.
        if (static_cast<std::uint32_t>(slot.fill) < m_buffer_bytes)
            return; // queued once a later frame fills it
        slot.fill = 0;
        if (m_device->write(slot.header) != plat::MmResult::ok)
            m_free_slots->release(); // the device will not hand this one back
        m_need_slot = 1;
        m_current_slot = (m_current_slot + 1) % m_slot_count;
    }
}

std::int32_t CAudioPlayer::SetVolume(std::int32_t level) {
    if (!m_open)
        return 0;
    // The level is scaled to 0..0xFFFF, with kMaxVolume giving 0xFFFF, and the same value goes
    // into both halves of the word.
    const std::uint32_t v = static_cast<std::uint32_t>(std::clamp(level, 0, kMaxVolume)) * 0xFFFFu /
                            static_cast<std::uint32_t>(kMaxVolume);
    m_device->set_volume((v << 16) | v);
    return 1;
}

void CAudioPlayer::Close() {
    if (m_open) {
        m_device->reset();
        // A device that keeps a buffer does not hold the host for ever: after the bound the
        // device is destroyed, which stops it, and only then are the blocks freed.
        const auto give_up = std::chrono::steady_clock::now() + kCloseWait;
        for (auto& slot : m_slots) {
            while (m_device->unprepare(slot->header) == plat::MmResult::still_playing &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(kUnprepareRetry);
        }
        m_device->close();
    }
    // The device goes before the blocks, since its prepared headers point into them.
    m_device.reset();
    destroy_slots();
    m_open = 0;
}

void CAudioPlayer::destroy_slots() {
    m_slots.clear();
    m_free_slots.reset();
}

void CAudioPlayer::WaveOutProc(plat::WaveOutMessage message, plat::WaveHeader*) {
    // A done message that arrives after destroy_slots finds no semaphore and is ignored.
    if (message == plat::WaveOutMessage::done && m_free_slots)
        m_free_slots->release();
}

std::int32_t CAudioPlayer::current_fill() const {
    // Returns the bytes waiting in the part-filled slot, or 0 before Open and after Close, when
    // there are no slots.
    if (m_slots.empty())
        return 0;
    return m_slots[static_cast<std::size_t>(m_current_slot)]->fill;
}

} // namespace nivora
