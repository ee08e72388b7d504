// Conversion of waveOut buffers into the card's 16-bit samples: the G.711 expansions and the
// volume per channel.
#include "platform/audio/sample_convert.h"

#include <gtest/gtest.h>

namespace {

using plat::WaveFormat;

WaveFormat format(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate = 8000) {
    WaveFormat f;
    f.format_tag = tag;
    f.channels = channels;
    f.bits_per_sample = bits;
    f.samples_per_sec = rate;
    f.block_align = static_cast<std::uint16_t>(channels * bits / 8);
    f.avg_bytes_per_sec = rate * f.block_align;
    return f;
}

TEST(SampleConvert, G711Expansions) {
    struct Case {
        std::uint8_t code;
        std::int16_t mulaw;
        std::int16_t alaw;
    };
    // The codes come in pairs that differ only in bit 7, and each pair expects values of the same
    // size and opposite sign in both laws.
    const Case cases[] = {
        {0xFF, 0, 848}, {0x7F, 0, -848},  {0x80, 32124, 5504}, {0x00, -32124, -5504},
        {0xD5, 716, 8}, {0x55, -716, -8}, {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
    };
    for (const Case& c : cases) {
        // The code is streamed as an int so that a failure names it as a number rather than as a
        // raw character.
        EXPECT_EQ(plat::mulaw_to_linear(c.code), c.mulaw) << int(c.code);
        EXPECT_EQ(plat::alaw_to_linear(c.code), c.alaw) << int(c.code);
    }
}

TEST(SampleConvert, VolumeScalesEachChannel) {
    const std::uint8_t stereo16[] = {0x10, 0x27, 0xF0, 0xD8}; // 10000, -10000
    std::vector<std::int16_t> out;
    // 0xFFFF7777 puts 0x7777 in the low word for the left channel and full scale in the high word
    // for the right. The left sample therefore becomes 10000 * 30583 / 65535 = 4666 by integer
    // division, and the right passes through unchanged.
    plat::convert_to_s16(format(plat::WAVE_FORMAT_PCM, 2, 16), stereo16, sizeof stereo16, 0xFFFF7777u, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 10000 * 0x7777 / 0xFFFF);
    EXPECT_EQ(out[1], -10000);

    // Mono takes the low word; volume 0 silences.
    const std::uint8_t mono16[] = {0x10, 0x27};
    // The high word is full scale and the low word is zero, so the single channel comes out
    // silent.
    plat::convert_to_s16(format(plat::WAVE_FORMAT_PCM, 1, 16), mono16, sizeof mono16, 0xFFFF0000u, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 0);
}

TEST(SampleConvert, EightBitFormatsAndPartialBlocks) {
    std::vector<std::int16_t> out;
    const std::uint8_t pcm8[] = {0x80, 0xFF, 0x00};
    // 8-bit PCM is unsigned around 0x80 and is widened by shifting left 8 bits: 0x80 gives 0, 0xFF
    // gives 127 * 256 = 32512, and 0x00 gives -128 * 256.
    plat::convert_to_s16(format(plat::WAVE_FORMAT_PCM, 1, 8), pcm8, sizeof pcm8, 0xFFFFFFFFu, out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 32512, -32768}));

    const std::uint8_t mulaw[] = {0xFF, 0x80};
    plat::convert_to_s16(format(plat::WAVE_FORMAT_MULAW, 1, 8), mulaw, sizeof mulaw, 0xFFFFFFFFu, out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 32124}));

    // Three bytes of 16-bit stereo hold no whole block.
    const std::uint8_t partial[] = {1, 2, 3};
    // block_align is 4 here, so 3 bytes hold no block, and out comes back empty. The earlier
    // contents of out are dropped, which shows the converter replaces the vector rather than
    // appending to it.
    plat::convert_to_s16(format(plat::WAVE_FORMAT_PCM, 2, 16), partial, sizeof partial, 0xFFFFFFFFu, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
