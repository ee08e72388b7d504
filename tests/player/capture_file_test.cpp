// Timestamp styles, capture file names, the BMP writer and folder creation: no display needed.
#include "player/capture_file.h"
#include "player/timestamp_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nivora::timestamp_text;

// kJuly4 is the one instant every style case renders, and kNewYear lies half an hour before
// midnight, so adding a daylight hour to it rolls day, month and year over at once.
constexpr std::uint32_t kJuly4 = 1372951743;   // 2013-07-04 15:29:03
constexpr std::uint32_t kNewYear = 1388532543; // 2013-12-31 23:29:03

// One expected rendering of kJuly4 for a format style and a daylight flag; an empty text means the
// style is refused and nothing is printed.
struct StampCase {
    std::int32_t format;
    std::int32_t dls;
    const char* text;
};

// Read across the table, styles 0 to 5 choose the date order and separator, flag 1 adds an hour,
// and flag 2 keeps the hour but marks it with an apostrophe; any style outside 0 to 5 gives an
// empty string whatever the flag.
TEST(TimestampText, EveryStyleWithEachDaylightFlag) {
    const StampCase cases[] = {
        {0, 0, "2013-07-04    15:29:03"},
        {0, 1, "2013-07-04    16:29:03"},
        {0, 2, "2013-07-04    15':29:03"},
        {1, 0, "07-04-2013    15:29:03"},
        {1, 1, "07-04-2013    16:29:03"},
        {1, 2, "07-04-2013    15':29:03"},
        {2, 0, "04-07-2013    15:29:03"},
        {2, 1, "04-07-2013    16:29:03"},
        {2, 2, "04-07-2013    15':29:03"},
        {3, 0, "2013/07/04    15:29:03"},
        {3, 1, "2013/07/04    16:29:03"},
        {3, 2, "2013/07/04    15':29:03"},
        {4, 0, "07/04/2013    15:29:03"},
        {4, 1, "07/04/2013    16:29:03"},
        {4, 2, "07/04/2013    15':29:03"},
        {5, 0, "04/07/2013    15:29:03"},
        {5, 1, "04/07/2013    16:29:03"},
        {5, 2, "04/07/2013    15':29:03"},
        {6, 0, ""},
        {7, 2, ""},
        {-1, 1, ""},
        // Any other daylight flag changes nothing.
        {0, 3, "2013-07-04    15:29:03"},
    };
    // The streamed format and flag name the failing row, since the loop alone would not show which
    // case broke.
    for (const auto& c : cases)
        EXPECT_EQ(timestamp_text(kJuly4, c.dls, c.format), c.text)
            << "format " << c.format << " dls " << c.dls;
}

// 23:29:03 plus one daylight hour becomes 00:29:03 on the next day, so the carry has to reach the
// year as well; zero checks the epoch start in style 3.
TEST(TimestampText, DaylightHourCarriesIntoTheNextYear) {
    EXPECT_EQ(timestamp_text(kNewYear, 1, 0), "2014-01-01    00:29:03");
    EXPECT_EQ(timestamp_text(kNewYear, 1, 5), "01/01/2014    00:29:03");
    EXPECT_EQ(timestamp_text(0, 0, 3), "1970/01/01    00:00:00");
}

// The name ignores daylight time: date with dashes, a dash, then hhmmss in six digits, so 15:29:03
// becomes 152903, followed by .bmp.
TEST(CaptureFileName, FromTheCaptureTimeWithoutDaylight) {
    EXPECT_EQ(nivora::capture_file_name(kJuly4), "2013-07-04-152903.bmp");
    EXPECT_EQ(nivora::capture_file_name(0), "1970-01-01-000000.bmp");
}

// Reads a little-endian 32-bit field; the last byte is widened to uint32 before the 24-bit shift,
// because as a promoted int its high bit would land in the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Two-byte little-endian counterpart of le32, used for the planes and bit-count fields.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// 1920 pixels at 4 bytes make 7680 bytes per row, already a multiple of 4, so there is no padding
// and the image is 7680 * 1080 = 8294400 bytes; the file size is that plus the 14-byte file header
// and the 40-byte info header.
TEST(BmpHeaders, FullHdPictureAt32Bits) {
    std::array<std::uint8_t, nivora::kBmpHeaderBytes> h{};
    ASSERT_TRUE(nivora::bmp_headers(1920, 1080, 32, h));
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(le32(&h[2]), 54u + 8294400u);
    EXPECT_EQ(le32(&h[6]), 0u); // two reserved words
    EXPECT_EQ(le32(&h[10]), 54u);
    EXPECT_EQ(le32(&h[14]), 40u);
    EXPECT_EQ(le32(&h[18]), 1920u);
    EXPECT_EQ(le32(&h[22]), 1080u); // positive: bottom-up rows
    EXPECT_EQ(le16(&h[26]), 1);
    EXPECT_EQ(le16(&h[28]), 32);
    EXPECT_EQ(le32(&h[30]), 0u); // BI_RGB
    EXPECT_EQ(le32(&h[34]), 8294400u);
    // The remaining 16 bytes, resolution and colour-table counts, are expected to be zero.
    for (std::size_t i = 38; i < 54; ++i)
        EXPECT_EQ(h[i], 0) << i;
}

// Each row is the row's bit count rounded up to a multiple of 4 bytes: 5 pixels at 16 bits are 10
// bytes, padded to 12, and times 3 rows give 36; 9 pixels at 1 bit are 9 bits, so 2 bytes, padded
// to 4.
TEST(BmpHeaders, ImageSizeCountsRowPadding) {
    struct Case {
        std::int32_t w, h, bits;
        std::uint64_t row, image;
    } cases[] = {
        {3, 2, 24, 12, 24}, // 9 bytes of pixels padded to 12 per row
        {1, 1, 24, 4, 4},   {5, 3, 16, 12, 36}, {4, 4, 24, 12, 48}, {7, 1, 32, 28, 28}, {9, 2, 1, 4, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nivora::bmp_row_bytes(c.w, c.bits), c.row) << c.w << "x" << c.h << "x" << c.bits;
        EXPECT_EQ(nivora::bmp_image_size(c.w, c.h, c.bits), c.image) << c.w << "x" << c.h << "x" << c.bits;
        std::array<std::uint8_t, nivora::kBmpHeaderBytes> h{};
        ASSERT_TRUE(nivora::bmp_headers(c.w, c.h, c.bits, h));
        EXPECT_EQ(le32(&h[34]), c.image);
        EXPECT_EQ(le32(&h[2]), 54 + c.image);
    }
    // Refused are a zero width, a negative height, an unsupported 12-bit depth and 70000 * 70000 *
    // 4 ≈ 19.6e9 bytes, which does not fit the 32-bit size fields.
    std::array<std::uint8_t, nivora::kBmpHeaderBytes> h{};
    EXPECT_FALSE(nivora::bmp_headers(0, 10, 32, h));
    EXPECT_FALSE(nivora::bmp_headers(10, -1, 32, h));
    EXPECT_FALSE(nivora::bmp_headers(10, 10, 12, h));
    EXPECT_FALSE(nivora::bmp_headers(70000, 70000, 32, h)); // beyond the 32-bit size fields
}

// Each test gets its own folder under the system temp directory, named by process id; it is
// cleared before creation so leftovers from an earlier run with the same id cannot interfere, and
// it is removed afterwards.
class CaptureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("nivora-capture-file-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Reads the whole file as raw bytes so that headers and padding can be compared exactly.
    static std::vector<std::uint8_t> read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path m_dir;
};

// The source stride of 10 exceeds the 9 pixel bytes per row, so the writer must step by the stride
// and skip the 0xEE filler; each written row is padded with zeros to 12 bytes, giving 54 + 24 = 78
// bytes, with source rows kept in the same order.
TEST_F(CaptureFileTest, RowsArePaddedAndWrittenInOrder) {
    // Two rows of three 24-bit pixels, 10 bytes apart in the source.
    std::vector<std::uint8_t> rows(20, 0xEE);
    for (int i = 0; i < 9; ++i) {
        rows[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
        rows[static_cast<std::size_t>(10 + i)] = static_cast<std::uint8_t>(0x40 + i);
    }
    const fs::path file = m_dir / "small.bmp";
    ASSERT_TRUE(nivora::write_bmp_file(file, 3, 2, 24, rows.data(), 10));
    const auto bytes = read(file);
    ASSERT_EQ(bytes.size(), 54u + 24u);
    EXPECT_EQ(le32(&bytes[2]), 78u);
    const std::vector<std::uint8_t> first(bytes.begin() + 54, bytes.begin() + 66);
    const std::vector<std::uint8_t> second(bytes.begin() + 66, bytes.end());
    EXPECT_EQ(first, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(second,
              (std::vector<std::uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0, 0, 0}));
    // After a successful write, no temporary .part file is left beside the picture.
    EXPECT_FALSE(fs::exists(m_dir / "small.bmp.part"));
}

TEST_F(CaptureFileTest, FailedWriteLeavesNoFileAndKeepsAnOlderOne) {
    const std::vector<std::uint8_t> rows(16, 0x11);
    // The folder does not exist: nothing is written.
    EXPECT_FALSE(nivora::write_bmp_file(m_dir / "missing" / "a.bmp", 2, 2, 32, rows.data(), 8));
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
    // A folder in the file's place cannot be replaced: no partial file stays beside it.
    fs::create_directories(m_dir / "taken.bmp");
    EXPECT_FALSE(nivora::write_bmp_file(m_dir / "taken.bmp", 2, 2, 32, rows.data(), 8));
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.bmp"));
    EXPECT_TRUE(fs::is_empty(m_dir / "taken.bmp"));
    // Nothing else is left in the folder: no partial file, no temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    // A stride shorter than a row and a missing picture are refused.
    EXPECT_FALSE(nivora::write_bmp_file(m_dir / "b.bmp", 2, 2, 32, rows.data(), 4));
    EXPECT_FALSE(nivora::write_bmp_file(m_dir / "b.bmp", 2, 2, 32, nullptr, 8));
    EXPECT_FALSE(fs::exists(m_dir / "b.bmp"));
    // Replacing works.
    ASSERT_TRUE(nivora::write_bmp_file(m_dir / "c.bmp", 2, 2, 32, rows.data(), 8));
    // Overwriting the 2x2 file (54 + 16 = 70 bytes) with a 1x1 picture must give 54 + 4 = 58
    // bytes, which proves the old content was replaced rather than kept.
    ASSERT_TRUE(nivora::write_bmp_file(m_dir / "c.bmp", 1, 1, 32, rows.data(), 4));
    EXPECT_EQ(fs::file_size(m_dir / "c.bmp"), 58u);
}

// The last path component counts as the file name, so only the folders above it are created, never
// the file itself.
TEST_F(CaptureFileTest, FoldersAboveTheFileAreMade) {
    nivora::create_folders(m_dir / "pics" / "2013" / "a.bmp");
    EXPECT_TRUE(fs::is_directory(m_dir / "pics"));
    EXPECT_TRUE(fs::is_directory(m_dir / "pics" / "2013"));
    EXPECT_FALSE(fs::exists(m_dir / "pics" / "2013" / "a.bmp"));
    // The folders made hold the user's pictures: closed to others.
    EXPECT_EQ(fs::status(m_dir / "pics").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_dir / "pics" / "2013").permissions(), fs::perms::owner_all);
    // A folder path with its trailing separator makes the last folder too; existing ones are fine
    // and keep their mode.
    fs::create_directory(m_dir / "Storage");
    fs::permissions(m_dir / "Storage", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    // The empty last component makes Capture a parent folder to create; the second call shows that
    // repeating it does no harm.
    nivora::create_folders(m_dir / "Storage" / "Capture" / "");
    nivora::create_folders(m_dir / "Storage" / "Capture" / "");
    EXPECT_TRUE(fs::is_directory(m_dir / "Storage" / "Capture"));
    EXPECT_EQ(fs::status(m_dir / "Storage" / "Capture").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_dir / "Storage").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // A file where a folder should be: passed over without harm.
    std::ofstream(m_dir / "plain").put('x');
    nivora::create_folders(m_dir / "plain" / "sub" / "a.bmp");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "plain"));
}

} // namespace
