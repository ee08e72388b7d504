// A tiny H.264 Baseline encoder for test pictures: flat-colour IDR key frames and P_Skip frames.
// Every access unit is in Annex-B form with 4-byte start codes; a key frame carries SPS, PPS and the
// IDR slice, in that order, as a recorder writes it.
#pragma once

#include <cstdint>
#include <vector>

namespace cardgen {

// A picture colour in 8-bit Y'CbCr (BT.601, limited range).
struct YuvColour {
    std::uint8_t y = 16;
    std::uint8_t cb = 128;
    std::uint8_t cr = 128;

    static YuvColour from_rgb(int r, int g, int b);
    bool operator==(const YuvColour&) const = default;
};

// How the key frame's macroblocks are coded.
enum class KeyFrameCoding {
    // The first macroblock I_PCM, every other one I_16x16 DC-predicted without residual: a few
    // bits per macroblock at any size.
    DcPredicted,
    // Every macroblock I_PCM (384 bytes each): only for small pictures, since a recorder's frame
    // slot is 1 MiB.
    AllPcm,
};

struct H264Options {
    KeyFrameCoding coding = KeyFrameCoding::DcPredicted;
    // Appends a zero byte (trailing_zero_8bits) to odd-sized access units so that a media chunk
    // never needs a pad byte in the AVI file.
    bool even_size = true;
};

// Stateful writer of one stream: it tracks frame_num and the picture order count across
// reference and non-reference pictures.
class H264Writer {
public:
    // Width and height in pixels, both even and at least 16; a size that is not a multiple of 16
    // is coded with frame cropping.
    H264Writer(int width, int height, H264Options options = {});

    // A key frame (SPS, PPS, IDR slice) of one flat colour.
    std::vector<std::uint8_t> key_frame(YuvColour colour);
    // A P picture of skipped macroblocks: as a reference slice (NAL header 0x41) or a
    // non-reference slice (0x01). Requires a key frame first.
    std::vector<std::uint8_t> p_skip_frame(bool reference);

    int width() const { return width_; }
    int height() const { return height_; }

    // The parameter sets alone, each as an Annex-B NAL unit.
    std::vector<std::uint8_t> sps() const;
    std::vector<std::uint8_t> pps() const;

private:
    std::vector<std::uint8_t> idr_slice(YuvColour colour) const;
    void finish(std::vector<std::uint8_t>& au) const;

    int width_;
    int height_;
    int mb_width_;
    int mb_height_;
    H264Options options_;
    bool have_key_ = false;
    std::uint32_t idr_count_ = 0;
    std::uint32_t prev_ref_frame_num_ = 0; // frame_num of the latest reference picture
    std::uint32_t pictures_since_idr_ = 0;
};

// The largest access unit a recorder's frame slot holds.
inline constexpr std::size_t kFrameSlotBytes = 1024 * 1024;

// Type of the first NAL unit of an Annex-B access unit (low 5 bits of byte 4), or -1.
int first_nal_type(const std::vector<std::uint8_t>& au);

} // namespace cardgen
