// Realistic recordings: the moving test picture encoded by x264 (through libavcodec) the way a
// recorder's encoder writes it: Baseline-like stream without B-frames, a key frame every second
// with SPS and PPS ahead of it, no SEI or AUD, 4-byte start codes. With camera detail the picture
// looks to the encoder and the decoder like a recorder's footage: a finely textured scene moving
// past with a shaking camera and sensor noise on every picture, Baseline coded at a fixed bitrate
// (about 10 Mb/s at 1920x1080) with deblocking, so that key frames come out at 100-350 KB.
#pragma once

#include "card_writer.h"

#include <memory>
#include <string>

namespace cardgen {

struct RealisticOptions {
    std::string preset = "ultrafast";
    int crf = 28;
    // Textured moving scene with sensor noise at a camera's bitrate (preset and crf are then not
    // used).
    bool camera_detail = false;
};

// The bitrate camera detail codes at, in bits a second: 10 Mb/s at 1920x1080, in proportion to the
// picture's area at other sizes.
long camera_bitrate(int width, int height);

class RealisticSource : public VideoSource {
public:
    // Throws std::runtime_error when libavcodec has no libx264 encoder or it cannot be opened.
    RealisticSource(int channel, int width, int height, int fps, RealisticOptions options = {});
    ~RealisticSource() override;
    RealisticSource(const RealisticSource&) = delete;
    RealisticSource& operator=(const RealisticSource&) = delete;

    // Throws std::runtime_error when the encoder fails or does not give a key frame when asked.
    std::vector<std::uint8_t> frame(int index, const CardTime& time, int millisecond, bool key,
                                    bool reference) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

VideoSourceFactory realistic_source_factory(RealisticOptions options = {});

// Keeps libavcodec to errors only (x264 reports its statistics per file otherwise).
void quiet_encoder_logs();

// Rewrites an Annex-B access unit with a 4-byte start code before every NAL unit, leaving out
// SEI (6) and access unit delimiter (9) units.
std::vector<std::uint8_t> normalise_access_unit(const std::uint8_t* data, std::size_t size);

} // namespace cardgen
