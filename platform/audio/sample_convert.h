// Turning a waveOut buffer into the signed 16-bit samples the sound card is fed, with the
// device's volume applied per channel.
#pragma once

#include "platform/audio/wave_out.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

std::int16_t mulaw_to_linear(std::uint8_t code);
std::int16_t alaw_to_linear(std::uint8_t code);

// Converts the whole blocks of `data` (a trailing partial block is ignored) into interleaved
// samples; `volume` as waveOut's (low word left, high word right; mono uses the low word).
void convert_to_s16(const WaveFormat& format, const std::uint8_t* data, std::size_t length,
                    std::uint32_t volume, std::vector<std::int16_t>& out);

} // namespace plat
