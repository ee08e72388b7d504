/*
 * Converts 16-bit PCM samples to and from 8-bit mu-law codes, and builds mu-law sine tones.
 * mulaw_tone computes each sample from its absolute index first + i, so chunks made with
 * consecutive first values continue the same wave.
 */
#include "mulaw_audio.h"

#include <cmath>
#include <numbers>

namespace cardgen {

std::uint8_t mulaw_encode(std::int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) {
        s = -s;
    }
    if (s > kClip) {
        s = kClip;
    }
    s += kBias;
    int exponent = 7;
    // Finds the highest set bit from bit 14 down to bit 7. For example, s = 1000 becomes 1132
    // after the bias, whose top bit is bit 10, giving exponent 3 and mantissa (1132 >> 6) & 15 =
    // 1.
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t mulaw_decode(std::uint8_t code) {
    const int c = ~code & 0xff;
    const int exponent = (c >> 4) & 0x07;
    const int mantissa = c & 0x0f;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<std::int16_t>((c & 0x80) ? -magnitude : magnitude);
}

std::vector<std::uint8_t> mulaw_tone(std::size_t count, double frequency_hz, int rate, std::uint64_t first,
                                     double amplitude) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * t);
        out[i] = mulaw_encode(static_cast<std::int16_t>(std::lround(v)));
    }
    return out;
}

} // namespace cardgen
