/*
 * Turns a driving day's record fields into fixed-format texts for the day list, statistics and
 * replay labels, and encodes a grabbed picture as an in-memory bitmap file. All texts pass through
 * one bounded snprintf helper; the functions share no state and can be called in any order.
 */
#include "drive_texts.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace trevik {
namespace {

// snprintf returns the untruncated length, so it is capped to the 127 characters the buffer holds;
// a formatting error gives an empty string.
template <typename... Args> std::string format(const char* pattern, Args... args) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    if (n < 0) {
        return {};
    }
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Low byte first, e.g. 54 in four bytes gives 0x36, 0, 0, 0.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

std::array<std::string, 3> drive_day_row(const DriveDayRecord& day, int index) {
    // Clamping keeps hours within 0..23, e.g. 3725 prints as 01:02:05.
    const int first = std::clamp(day.first_second, 0, 86399);
    const int last = std::clamp(day.last_second, 0, 86399);
    return {format("%d", index + 1), drive_date_text(day),
            format("%02d:%02d:%02d ~ %02d:%02d:%02d", first / 3600, first / 60 % 60, first % 60, last / 3600,
                   last / 60 % 60, last % 60)};
}

DriveStatistics drive_statistics(const DriveDayRecord& day) {
    return {format("%5.1f", day.distance), drive_clock_text(day.moving_seconds),
            drive_clock_text(day.stopped_seconds), format("%5.1f", day.average_speed),
            format("%5.1f", day.maximum_speed * 1.8)};
}

std::string drive_date_text(const DriveDayRecord& day) {
    // The stored month gets 1 added, so 0 prints as 01.
    return format("20%02d/%02d/%02d", int{day.year}, day.month + 1, int{day.day});
}

std::string drive_clock_text(std::int64_t seconds) {
    // Negative counts print as 00:00:00; hours are not wrapped at 24.
    seconds = std::max<std::int64_t>(seconds, 0);
    return format("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

int drive_sample_second(const DriveDayRecord& day, int slot) {
    if (slot < 0 || slot >= drive_slot_count) {
        return 0;
    }
    // Each slot stands for ten seconds plus its own offset, e.g. slot 360 with offset 3 gives
    // 3603.
    return std::clamp(slot * 10 + day.offsets[static_cast<std::size_t>(slot)], 0, 86399);
}

std::string drive_coordinate_text(double degrees) {
    return format("%8.5f", degrees);
}

int replay_interval_ms(int selection) {
    switch (selection) {
    case 0:
        return 2000;
    case 1:
        return 1000;
    case 2:
        return 500;
    case 3:
        return 250;
    default:
        return 0;
    }
}

std::string drive_capture_file_name(const std::tm& local) {
    // tm_year counts from 1900 and tm_mon from 0.
    return format("%d%02d%02d_%02d%02d%02d.bmp", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

std::string encode_capture_bitmap(const CapturePixels& pixels) {
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bits == nullptr ||
        (pixels.bytes_per_pixel != 3 && pixels.bytes_per_pixel != 4) ||
        pixels.stride < pixels.width * pixels.bytes_per_pixel || pixels.width > 65535 ||
        pixels.height > 65535) {
        return {};
    }
    // Each 24-bit row is rounded up to a multiple of four bytes, e.g. width 5 gives 15 bytes
    // padded to 16.
    const std::uint32_t row = (static_cast<std::uint32_t>(pixels.width) * 3 + 3) / 4 * 4;
    const std::uint64_t image = std::uint64_t{row} * static_cast<std::uint32_t>(pixels.height);
    // The file size field has 32 bits, so larger images are refused.
    if (image + 54 > std::numeric_limits<std::uint32_t>::max()) {
        return {};
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(image) + 54);
    out += "BM";
    put_le(out, static_cast<std::uint32_t>(54 + image), 4);
    put_le(out, 0, 4);
    // Pixel data begins right after the 14-byte file header and the 40-byte information header.
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(pixels.width), 4);
    put_le(out, static_cast<std::uint32_t>(pixels.height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, static_cast<std::uint32_t>(image), 4);
    out.append(16, '\0'); // resolution and colour counts
    const std::size_t pad = row - static_cast<std::size_t>(pixels.width) * 3;
    // Input rows are top-down, so the bottom row is written first; only the first three bytes of
    // each pixel are copied.
    for (int y = pixels.height - 1; y >= 0; --y) {
        const std::uint8_t* p = pixels.bits + static_cast<std::ptrdiff_t>(y) * pixels.stride;
        for (int x = 0; x < pixels.width; ++x, p += pixels.bytes_per_pixel) {
            out += static_cast<char>(p[0]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[2]);
        }
        out.append(pad, '\0');
    }
    return out;
}

} // namespace trevik
