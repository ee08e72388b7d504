// G.711 mu-law audio as the recorder stores channel 0's sound: 8 kHz, mono, one byte a sample.
#pragma once

#include <cstdint>
#include <vector>

namespace cardgen {

std::uint8_t mulaw_encode(std::int16_t sample);
std::int16_t mulaw_decode(std::uint8_t code);

// `count` samples of a sine tone, continuing from sample index `first` so that consecutive chunks
// join without a click.
std::vector<std::uint8_t> mulaw_tone(std::size_t count, double frequency_hz, int rate = 8000,
                                     std::uint64_t first = 0, double amplitude = 8000.0);

} // namespace cardgen
