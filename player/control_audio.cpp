/*
 * Holds the audio player and the volume the user chose, both under one lock, so writes, volume
 * changes and format changes never interleave. A format change replaces the player and applies the
 * kept volume to the new one.
 */
#include "player/control_audio.h"

#include <algorithm>

namespace nivora {

ControlAudio::ControlAudio(CAudioPlayer::DeviceOpener opener) : m_opener(std::move(opener)) {
    set_audio_format(kDefaultFormatTag, kDefaultBits);
}

void ControlAudio::set_audio_format(std::int32_t format, std::int32_t bits) {
    std::lock_guard guard(m_lock);
    m_player.reset();
    m_player = std::make_unique<CAudioPlayer>(m_opener);
    m_player->Open(format, bits);
    m_player->SetVolume(m_volume);
}

std::int32_t ControlAudio::set_volume(std::int32_t level) {
    std::lock_guard guard(m_lock);
    // The level is kept even with no player, so the next set_audio_format applies it.
    m_volume = std::clamp(level, 0, CAudioPlayer::kMaxVolume);
    if (!m_player)
        return -1;
    m_player->SetVolume(m_volume);
    return 0;
}

std::int32_t ControlAudio::volume() const {
    std::lock_guard guard(m_lock);
    return m_volume;
}

void ControlAudio::write(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard guard(m_lock);
    if (m_player)
        m_player->Write(bytes, length);
}

} // namespace nivora
