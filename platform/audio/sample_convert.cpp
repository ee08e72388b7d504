/*
 * Expands G.711 mu-law and A-law codes and 8- and 16-bit PCM into signed 16-bit samples.
 * convert_to_s16 walks the buffer block by block, picks the expansion from the format tag, and
 * scales each sample by its channel's volume word.
 */
#include "platform/audio/sample_convert.h"

namespace plat {

// G.711 expansions.
std::int16_t mulaw_to_linear(std::uint8_t code) {
    // Mu-law codes are stored inverted, and a set top bit of u gives a negative result. For
    // example, code 0xFF gives u 0 and magnitude 0x84 with no shift, so the result is 0.
    const unsigned u = ~code & 0xFFu;
    int magnitude = (static_cast<int>(u & 0x0F) << 3) + 0x84;
    magnitude <<= (u & 0x70) >> 4;
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

std::int16_t alaw_to_linear(std::uint8_t code) {
    const unsigned a = code ^ 0x55u;
    int magnitude = static_cast<int>(a & 0x0F) << 4;
    const unsigned segment = (a & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

void convert_to_s16(const WaveFormat& format, const std::uint8_t* data, std::size_t length,
                    std::uint32_t volume, std::vector<std::int16_t>& out) {
    out.clear();
    // A zero block_align or channel count falls back to 1, and null data gives no blocks. A
    // malformed format therefore yields fewer samples and never a division by zero.
    const std::size_t block = format.block_align == 0 ? 1 : format.block_align;
    const std::size_t blocks = data == nullptr ? 0 : length / block;
    const unsigned channels = format.channels == 0 ? 1 : format.channels;
    const std::int32_t gain[2] = {static_cast<std::int32_t>(volume & 0xFFFF),
                                  static_cast<std::int32_t>(volume >> 16)};
    const std::size_t bytes_per_sample = format.bits_per_sample / 8 == 0 ? 1 : format.bits_per_sample / 8;
    out.reserve(blocks * channels);
    for (std::size_t b = 0; b < blocks; ++b) {
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t* p = data + b * block + c * bytes_per_sample;
            std::int32_t s = 0;
            if (format.format_tag == WAVE_FORMAT_MULAW)
                s = mulaw_to_linear(p[0]);
            else if (format.format_tag == WAVE_FORMAT_ALAW)
                s = alaw_to_linear(p[0]);
            else if (format.bits_per_sample == 8)
                s = (static_cast<std::int32_t>(p[0]) - 128) << 8;
            else
                s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
            // A gain of 0xFFFF leaves s unchanged, while 0x8000 turns 1000 into 1000*32768/65535 =
            // 500. Mono always takes the low word.
            out.push_back(static_cast<std::int16_t>(s * gain[channels == 1 ? 0 : c] / 0xFFFF));
        }
    }
}

} // namespace plat
