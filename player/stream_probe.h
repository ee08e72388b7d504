// Stream probe shared by the decode threads and the backup export: the H.264 sequence parameter
// set size, the MPEG-4 object layer size, the frame-type test and small time and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivora {

// One NAL unit without its start code, unescaped into a fixed buffer.
struct H264NalState {
    static constexpr std::size_t kCapacity = 128;
    int nal_ref_idc = 0;
    int nal_unit_type = 0;
    std::uint8_t data[kCapacity] = {};
    std::size_t length = 0;
};

// Stores the header fields and copies the rest, dropping the 03 of each 00 00 03 (except within
// the last three bytes). Copies at most kCapacity bytes.
void h264_unescape_nal(H264NalState& state, const std::uint8_t* bytes, std::size_t length);
// 0 with the coded size (macroblock multiples; cropping is left to the decoder), or -1.
int h264_parse_sps_size(const H264NalState& state, int& width, int& height);
// bytes must begin with 00 00 00 01 and an SPS; the PPS start code is looked for at offsets
// 0..max_pps_offset. 0 with the size (0 x 0 when the SPS cannot be parsed), or -1 when either start code is
// missing.
int h264_probe_size(H264NalState& state, const std::uint8_t* bytes, std::size_t length, int& width,
                    int& height, std::size_t max_pps_offset = 128);
// Offset of "00 00 00 01" followed by NAL type 8 within offsets 0..max_offset, or -1.
long find_pps_start(const std::uint8_t* bytes, std::size_t length, std::size_t max_offset);
// 0 with the size of the first video object layer, 1 otherwise.
int mpeg4_probe_size(const std::uint8_t* bytes, std::size_t length, int& width, int& height);
// 2 for H.264 (key = 1 when the byte after the start code is exactly 0x67), 0 for MPEG-4
// (00 00 01 B0 key = 1; B2, B3, B6 key = 0), -1 otherwise.
int detect_frame_type(const std::uint8_t* bytes, std::size_t length, std::int32_t& key);

// Heights of padded coded pictures shown at their real height: 128, 192, 368, 544, 1088 become
// 120, 180, 360, 540, 1080.
int map_picture_height(int height);

struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day_of_week = 0; // 0 Sunday
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// Seconds since 1970-01-01 to calendar time, without any time-zone shift.
void time_to_systemtime(std::uint32_t t, SystemTime& out);
std::int64_t systemtime_to_time(const SystemTime& in);
// The unsigned 32-bit form; times before 1970 or after 2106 give 0.
std::uint32_t systemtime_to_utime(const SystemTime& in);

// Allocates size bytes, retrying once a millisecond for a few times when memory is short;
// null when it still fails.
std::unique_ptr<std::uint8_t[]> alloc_retry(std::size_t size);

} // namespace nivora
