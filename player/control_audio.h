// The control's audio side: the player it owns and the volume the user last chose. The volume
// lives here rather than with the render engine so that it holds before the control has a window
// and across a window made again.
#pragma once

#include "player/audio_player.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace nivora {

class ControlAudio {
public:
    static constexpr std::int32_t kDefaultFormatTag = 7; // mu-law
    static constexpr std::int32_t kDefaultBits = 8;

    // Creates and opens the player (mu-law, 8 bits) at full volume.
    explicit ControlAudio(CAudioPlayer::DeviceOpener opener = {});

    // zur_setaudioformat: a new player opened with (format, bits) at the kept volume.
    void set_audio_format(std::int32_t format, std::int32_t bits);
    // zur_setvolume: keeps the level (clamped to 0..15) and applies it. -1 when there is no player.
    std::int32_t set_volume(std::int32_t level);
    std::int32_t volume() const;
    // An audio frame from zur_setstreamdata.
    void write(const std::uint8_t* bytes, std::size_t length);

    // Runs f on the current player (null when there is none) under the audio lock.
    template <class F> auto with_player(F&& f) {
        std::lock_guard guard(m_lock);
        return f(m_player.get());
    }

private:
    mutable std::mutex m_lock;
    const CAudioPlayer::DeviceOpener m_opener;
    std::unique_ptr<CAudioPlayer> m_player;
    std::int32_t m_volume = CAudioPlayer::kMaxVolume;
};

} // namespace nivora
