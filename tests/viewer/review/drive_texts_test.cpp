/*
 * Checks the formatting helpers of the driving record view against exact expected strings and
 * bytes: the day list row and statistics, coordinates, sample seconds, the capture file name and
 * the capture bitmap.
 */
#include "drive_test_support.h"
#include "drive_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using drive_test::make_day;
using drive_test::trip;

TEST(DriveTexts, DayRowAndStatistics) {
    auto day = make_day(trip(0, 2), 24, 2, 5);
    day->first_second = 3600 * 7 + 60 * 5 + 9;
    day->last_second = 3600 * 23 + 60 * 59 + 59;
    day->distance = 12.345;
    day->moving_seconds = 3725;
    day->stopped_seconds = 59;
    day->average_speed = 45.06;
    day->maximum_speed = 50.0;
    // Row index 2 shows as "3", month field 2 as "03" and year 24 as 2024; 3725 moving seconds are
    // 01:02:05.
    const auto row = trevik::drive_day_row(*day, 2);
    EXPECT_EQ(row[0], "3");
    EXPECT_EQ(row[1], "2024/03/05");
    EXPECT_EQ(row[2], "07:05:09 ~ 23:59:59");
    const trevik::DriveStatistics s = trevik::drive_statistics(*day);
    EXPECT_EQ(s.distance, " 12.3");
    EXPECT_EQ(s.moving_time, "01:02:05");
    EXPECT_EQ(s.stopped_time, "00:00:59");
    EXPECT_EQ(s.average_speed, " 45.1");
    EXPECT_EQ(s.maximum_speed, " 90.0");
}

TEST(DriveTexts, ReplaySpeeds) {
    const int expected[] = {2000, 1000, 500, 250, 0, 0};
    const int selections[] = {0, 1, 2, 3, 4, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(trevik::replay_interval_ms(selections[i]), expected[i]);
    EXPECT_EQ(trevik::replay_interval_ms(trevik::kReplaySpeedDefault), 1000);
}

TEST(DriveTexts, CoordinateAndSampleSecond) {
    EXPECT_EQ(trevik::drive_coordinate_text(-34.397), "-34.39700");
    EXPECT_EQ(trevik::drive_coordinate_text(7.5), " 7.50000");
    // Slot 8639 with offset 5 gives 86395. Slot 0 with offset -4 is expected to give 0, and slot
    // 8640, past the day's 86400 seconds, also gives 0.
    auto day = make_day({{0, 1.0, 2.0, true, -4}, {8639, 1.0, 2.0, false, 5}});
    EXPECT_EQ(trevik::drive_sample_second(*day, 0), 0);
    EXPECT_EQ(trevik::drive_sample_second(*day, 8639), 86395);
    EXPECT_EQ(trevik::drive_sample_second(*day, 8640), 0);
}

TEST(DriveTexts, CaptureFileNameHasAFourDigitYear) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(trevik::drive_capture_file_name(t), "20240305_140709.bmp");
}

// Reads four bytes in host order, which matches the bitmap's little-endian fields on a
// little-endian machine.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

TEST(DriveTexts, CaptureBitmapIsBottomUpWithInfoHeader) {
    // 3 x 2 pixels, 4 bytes each: top row red, bottom row blue.
    std::vector<std::uint8_t> pixels = {0,   0, 255, 0, 0,   0, 255, 0, 0,   0, 255, 0,
                                        255, 0, 0,   0, 255, 0, 0,   0, 255, 0, 0,   0};
    // Input is four bytes a pixel, blue first, with a 12-byte stride. Output is 24-bit, so the
    // 54-byte header is followed by two rows of 9 bytes, each padded to 12.
    const std::string bmp = trevik::encode_capture_bitmap({3, 2, 12, 4, pixels.data()});
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), 54u + 24);
    EXPECT_EQ(le32(bmp, 6), 0u);
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 14), 40u);
    EXPECT_EQ(le32(bmp, 18), 3u);
    EXPECT_EQ(le32(bmp, 22), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bmp[26]), 1);
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24);
    EXPECT_EQ(le32(bmp, 30), 0u);
    EXPECT_EQ(le32(bmp, 34), 24u);
    // The first stored row is the bottom (blue) one, padded from 9 to 12 bytes.
    EXPECT_EQ(static_cast<unsigned char>(bmp[54]), 255);
    EXPECT_EQ(static_cast<unsigned char>(bmp[56]), 0);
    EXPECT_EQ(bmp.substr(54 + 9, 3), std::string(3, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(bmp[66]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bmp[68]), 255);
    // A zero width gives an empty string, and so does a stride of 8, below the 12 bytes a row
    // needs.
    EXPECT_TRUE(trevik::encode_capture_bitmap({0, 2, 12, 4, pixels.data()}).empty());
    EXPECT_TRUE(trevik::encode_capture_bitmap({3, 2, 8, 4, pixels.data()}).empty());
}

} // namespace
