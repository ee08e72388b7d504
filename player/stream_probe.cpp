/*
 * Reads just enough of a stream's first bytes to size and classify it. The H.264 path takes the
 * sequence parameter set between its start code and the next PPS start code, unescapes it into an
 * H264NalState and walks its fields with a bit reader up to the coded width and height. MPEG-4
 * sizes come from the xvid bridge. Calendar conversions between seconds since 1970 and SystemTime
 * fields, and a retrying allocator, round out the helpers.
 */
#include "player/stream_probe.h"

#include "player/xvid_bridge.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

namespace nivora {

namespace {

// Reads bits most significant first. A read past the end returns 0 and sets a sticky flag, so a
// parser can read a group of fields and test overrun() once.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t length) : m_data(data), m_bits(length * 8) {}

    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    std::uint32_t bit() {
        if (m_pos >= m_bits) {
            m_overrun = true;
            return 0;
        }
        const std::uint32_t b = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return b;
    }
    // Unsigned Exp-Golomb; 64-bit so that a 32-bit code cannot overflow.
    std::uint64_t ue() {
        if (m_pos >= m_bits) {
            m_overrun = true;
            return 0;
        }
        int zeros = 0;
        while (zeros < 32 && m_pos < m_bits && bit() == 0)
            ++zeros;
        // The zero-counting loop also consumes the terminating 1. Example: bits 00111 give two
        // zeros, then the suffix 11 = 3, and 3 + (2^2 - 1) = 6.
        return bits_wide(zeros) + ((std::uint64_t{1} << zeros) - 1);
    }
    std::int64_t se() {
        const std::uint64_t k = ue();
        // Maps code numbers 1, 2, 3, 4 to 1, -1, 2, -2; 0 stays 0.
        return (k & 1) ? static_cast<std::int64_t>((k + 1) / 2) : -static_cast<std::int64_t>(k / 2);
    }
    bool overrun() const { return m_overrun || m_pos > m_bits; }

private:
    std::uint64_t bits_wide(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    const std::uint8_t* m_data;
    std::size_t m_bits;
    std::size_t m_pos = 0;
    bool m_overrun = false;
};

// Largest coded size we accept from a parameter set: anything beyond is a damaged stream.
constexpr std::uint64_t kMaxMacroblocks = 1024; // 16384 pixels

// Steps past one scaling list without keeping it. Once next reaches 0, the remaining entries read
// no bits. The double modulo keeps next within 0..255 for negative sums, so 8 + (-8) gives 0.
bool skip_scaling_list(BitReader& r, int entries) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < entries; ++j) {
        if (next != 0) {
            const std::int64_t delta = r.se();
            next = ((last + delta) % 256 + 256) % 256;
        }
        if (next != 0)
            last = next;
        if (r.overrun())
            return false;
    }
    return true;
}

} // namespace

void h264_unescape_nal(H264NalState& state, const std::uint8_t* bytes, std::size_t length) {
    state.length = 0;
    state.nal_ref_idc = 0;
    state.nal_unit_type = 0;
    if (bytes == nullptr || length == 0)
        return;
    // The header byte holds nal_ref_idc in bits 5-6 and the type in the low five bits, so 0x67
    // gives 3 and 7 (a sequence parameter set).
    state.nal_ref_idc = (bytes[0] >> 5) & 3;
    state.nal_unit_type = bytes[0] & 0x1F;
    std::size_t out = 0;
    // Copying stops at kCapacity, so the parse of a longer unit sees only its start.
    for (std::size_t i = 1; i < length && out < H264NalState::kCapacity; ++i) {
        if (i + 3 < length && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 3) {
            state.data[out++] = 0;
            if (out < H264NalState::kCapacity)
                state.data[out++] = 0;
            i += 2; // the 03 is dropped
            continue;
        }
        state.data[out++] = bytes[i];
    }
    state.length = out;
}

int h264_parse_sps_size(const H264NalState& state, int& width, int& height) {
    if (state.nal_unit_type != 7)
        return -1;
    BitReader r(state.data, state.length);
    const std::uint32_t profile_idc = r.bits(8);
    r.bits(3); // constraint flags 0..2
    r.bits(5);
    r.bits(8); // level_idc
    const std::uint64_t sps_id = r.ue();
    // Parameter set ids run from 0 to 31, so a larger id or an early end of data rejects the unit.
    if (r.overrun() || sps_id >= 32)
        return -1;
    // The profile of every parsed parameter set, for whoever watches the control's error stream.
    std::fprintf(stderr, "i_progile_idc = %d\n", static_cast<int>(profile_idc));
    // These profiles carry chroma format, bit depths and optional scaling matrices before the
    // frame-number field. Chroma format 3 adds one flag and four more lists, the first six lists
    // holding 16 entries and the rest 64.
    if (profile_idc >= 100 || profile_idc == 44) {
        const std::uint64_t chroma_format_idc = r.ue();
        if (chroma_format_idc == 3)
            r.bit();
        r.ue(); // bit_depth_luma_minus8
        r.ue(); // bit_depth_chroma_minus8
        r.bit();
        if (r.bit()) {
            const int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (r.bit() && !skip_scaling_list(r, i < 6 ? 16 : 64))
                    return -1;
            }
        }
    }
    r.ue(); // log2_max_frame_num_minus4
    // Type 2 carries no further fields, and a type above 2 rejects the set.
    const std::uint64_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.bit();
        r.se();
        r.se();
        const std::uint64_t cycle = r.ue();
        // The cycle count is capped at 256, which bounds the loop on damaged data.
        for (std::uint64_t i = 0; i < cycle && i < 256; ++i)
            r.se();
    } else if (poc_type > 2) {
        return -1;
    }
    r.ue(); // max_num_ref_frames
    r.bit();
    // Both sizes are stored minus one. Example: 119 and 67 give 120 x 68 macroblocks, so 1920 x
    // 1088, which map_picture_height shows as 1080.
    const std::uint64_t width_mbs = r.ue() + 1;
    const std::uint64_t height_units = r.ue() + 1;
    // The cap keeps both results within 16384 pixels, so the conversion to int cannot overflow.
    if (r.overrun() || width_mbs > kMaxMacroblocks || height_units > kMaxMacroblocks)
        return -1;
    width = static_cast<int>(width_mbs * 16);
    height = static_cast<int>(height_units * 16);
    return 0;
}

long find_pps_start(const std::uint8_t* bytes, std::size_t length, std::size_t max_offset) {
    if (bytes == nullptr)
        return -1;
    // The condition i + 4 < length ensures the NAL header byte after the start code exists before
    // it is read.
    for (std::size_t i = 0; i <= max_offset && i + 4 < length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
            (bytes[i + 4] & 0x1F) == 8)
            return static_cast<long>(i);
    }
    return -1;
}

int h264_probe_size(H264NalState& state, const std::uint8_t* bytes, std::size_t length, int& width,
                    int& height, std::size_t max_pps_offset) {
    if (bytes == nullptr || length < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1 ||
        (bytes[4] & 0x1F) != 7)
        return -1;
    const long pps = find_pps_start(bytes, length, max_pps_offset);
    // The SPS body runs from byte 4 up to the PPS start code, so a PPS found at offset 15 gives an
    // 11-byte SPS.
    if (pps < 4)
        return -1;
    h264_unescape_nal(state, bytes + 4, static_cast<std::size_t>(pps) - 4);
    if (h264_parse_sps_size(state, width, height) != 0)
        width = height = 0;
    return 0;
}

int mpeg4_probe_size(const std::uint8_t* bytes, std::size_t length, int& width, int& height) {
    return xvid_probe_vol_size(bytes, length, width, height);
}

int detect_frame_type(const std::uint8_t* bytes, std::size_t length, std::int32_t& key) {
    if (bytes == nullptr || length < 4)
        return -1;
    // The four-byte start code is tested first, and its third byte of 0 can never match the
    // three-byte test below.
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) {
        key = (length > 4 && bytes[4] == 0x67) ? 1 : 0;
        return 2;
    }
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        // B0 opens an MPEG-4 visual object sequence and counts as key. The other accepted start
        // codes count as non-key.
        if (bytes[3] == 0xB0) {
            key = 1;
            return 0;
        }
        if (bytes[3] == 0xB2 || bytes[3] == 0xB3 || bytes[3] == 0xB6) {
            key = 0;
            return 0;
        }
    }
    return -1;
}

int map_picture_height(int height) {
    switch (height) {
    // Each listed height is the real height rounded up to a multiple of 16; 1080 is coded as 68
    // macroblocks, which is 1088.
    case 128:
        return 120;
    case 192:
        return 180;
    case 368:
        return 360;
    case 544:
        return 540;
    case 1088:
        return 1080;
    default:
        return height;
    }
}

namespace {

// Days from 1970-01-01 to the civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 is the day count from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

void time_to_systemtime(std::uint32_t t, SystemTime& out) {
    const std::int64_t days = t / 86400;
    const std::int64_t secs = t % 86400;
    // Runs the same era arithmetic backwards. Example: t = 86400 gives 1970-01-02 00:00:00 with
    // day_of_week 5, a Friday.
    std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    out.year = static_cast<std::uint16_t>(y);
    out.month = static_cast<std::uint16_t>(m);
    out.day = static_cast<std::uint16_t>(d);
    out.day_of_week = static_cast<std::uint16_t>((days + 4) % 7); // 1970-01-01 was a Thursday
    out.hour = static_cast<std::uint16_t>(secs / 3600);
    out.minute = static_cast<std::uint16_t>(secs / 60 % 60);
    out.second = static_cast<std::uint16_t>(secs % 60);
    out.milliseconds = 0;
}

std::int64_t systemtime_to_time(const SystemTime& in) {
    // The day_of_week and milliseconds fields are ignored.
    return days_from_civil(in.year, in.month, in.day) * 86400 + std::int64_t{in.hour} * 3600 +
           std::int64_t{in.minute} * 60 + in.second;
}

std::uint32_t systemtime_to_utime(const SystemTime& in) {
    const std::int64_t t = systemtime_to_time(in);
    // Returns 0 both for 1970-01-01 00:00:00 itself and for any time outside the 32-bit range.
    if (t < 0 || t > 0xFFFFFFFFLL)
        return 0;
    return static_cast<std::uint32_t>(t);
}

std::unique_ptr<std::uint8_t[]> alloc_retry(std::size_t size) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            // The bytes are left uninitialized. Only bad_alloc is retried, with a 1 ms pause after
            // each failure, for five attempts in all.
            return std::make_unique_for_overwrite<std::uint8_t[]>(size);
        } catch (const std::bad_alloc&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return nullptr;
}

} // namespace nivora
