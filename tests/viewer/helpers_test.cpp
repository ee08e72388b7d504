/*
 * Pins the viewer's plain helpers against fixed inputs: coordinate text, path text, reason
 * sentences, code-page conversion, calendar fields against Unix seconds, the build's file version,
 * folder creation and checks, the default capture folder, and uncompressed bitmap files. Tests
 * that touch the disk work under the temporary folder in names carrying the process id and remove
 * what they made. The HOME tests change the environment and set it back at the end.
 */
#include "platform/ini/atomic_file.h"
#include "viewer/bitmap_file.h"
#include "viewer/file_version.h"
#include "viewer/folder_helpers.h"
#include "viewer/text_helpers.h"
#include "viewer/time_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(DmsText, FormatsDegreesMinutesSecondsAndLetter) {
    // Inputs are millionths of a degree: 37500000 is 37.5 degrees, so 37° 30' 0.00". The degrees
    // are padded to three digits, and the whole text has two spaces on each side.
    EXPECT_EQ(format_dms_text(37500000, true), "  037\xC2\xBA 30' 0.00\" N  ");
    // -122419416 is 122.419416 degrees. 0.419416 × 60 = 25.16496 minutes, and 0.16496 × 60 =
    // 9.8976 seconds, rounded to 9.90. The negative longitude takes W.
    EXPECT_EQ(format_dms_text(-122419416, false), "  122\xC2\xBA 25' 9.90\" W  ");
    EXPECT_EQ(format_dms_text(127000000, false), "  127\xC2\xBA 00' 0.00\" E  ");
    std::string zero = format_dms_text(0, false);
    // Zero longitude is pinned to W, and a latitude of -1, the smallest negative, already takes S.
    EXPECT_EQ(zero.substr(zero.size() - 3), "W  ");
    EXPECT_EQ(format_dms_text(0, true).substr(0, 2), "  ");
    EXPECT_NE(format_dms_text(-1, true).find(" S  "), std::string::npos);
}

TEST(PathText, JoinAndDir) {
    EXPECT_EQ(path_join("/media/card", "blackbox"), "/media/card/blackbox");
    // A trailing separator on the folder is not doubled.
    EXPECT_EQ(path_join("/media/card/", "blackbox"), "/media/card/blackbox");
    // An empty path becomes the root separator.
    EXPECT_EQ(path_add_backslash(""), "/");
    EXPECT_EQ(path_dir("/media/card/setup/setup.ini"), "/media/card/setup");
    // A name with no separator comes back unchanged, not as an empty folder.
    EXPECT_EQ(path_dir("name"), "name");
}

// The reason's own closing full stops, spaces and line ends go: the sentence ends with one full stop.
TEST(SentenceText, EndsWithItsReasonAndOneFullStop) {
    const struct {
        const char* why;
        const char* sentence;
    } cases[] = {
        {"Permission denied", "It could not be saved: Permission denied."},
        {"Permission denied.\n", "It could not be saved: Permission denied."},
        {"the card is gone. . ", "It could not be saved: the card is gone."},
        {"", "It could not be saved."},
        {" .\n", "It could not be saved."},
        {"3.5 MB left", "It could not be saved: 3.5 MB left."},
    };
    // The reason is streamed in quotes so that a failing case shows its spaces and line ends.
    for (const auto& c : cases)
        EXPECT_EQ(sentence_with_reason("It could not be saved", c.why), c.sentence) << '"' << c.why << '"';
}

TEST(CodePageText, ReadsSingleByteTextThroughTheCodePage) {
    // A1 A1 is the ideographic space of the Korean code page; UTF-8 has no such sequence.
    EXPECT_EQ(text_from_code_page("\xA1\xA1"
                                  "0",
                                  "CP949"),
              "\xE3\x80\x80"
              "0");
    // As UTF-8 these bytes are invalid, so each one becomes its own replacement character.
    EXPECT_EQ(text_from_code_page("\xA1\xA1"
                                  "0",
                                  "UTF-8"),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "0");
    // In ISO-8859-1 every byte is a character of its own, so each 0xA1 becomes a two-byte UTF-8
    // sequence.
    EXPECT_EQ(text_from_code_page("\xA1\xA1"
                                  "0",
                                  "ISO-8859-1"),
              "\xC2\xA1\xC2\xA1"
              "0");
    EXPECT_EQ(text_from_code_page("100", "CP949"), "100");
    EXPECT_EQ(text_from_code_page("", "CP949"), "");
    // A lead byte without its second byte at the end.
    EXPECT_EQ(text_from_code_page("5\xA1", "CP949"), "5\xEF\xBF\xBD");
    // A code page the system does not know: ASCII stays, the rest is replaced.
    EXPECT_EQ(text_from_code_page("\xA1"
                                  "0",
                                  "NO-SUCH-CODE-PAGE"),
              "\xEF\xBF\xBD"
              "0");
}

TEST(TimeFields, RoundTripsIn64Bits) {
    struct Case {
        // Fields run year, month, day of week (0 for Sunday), day, hour, minute, second, then one
        // kept at zero. For example, {1970, 1, 4, 1} is Thursday 1 January 1970.
        SystemTimeFields t;
        std::int64_t seconds;
    } cases[] = {
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
        {{2014, 3, 6, 15, 9, 30, 12, 0}, 1394875812},
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 2147483648LL}, // past the 32-bit limit
        {{2100, 2, 0, 28, 23, 59, 59, 0}, 4107542399LL},
        {{1601, 1, 1, 1, 0, 0, 0, 0}, -11644473600LL},
    };
    for (const Case& c : cases) {
        // Each case goes both ways, so the day of week is computed on the way back. 1601-01-01 is
        // the earliest case, and 2147483648 is 2^31, one past the signed 32-bit range.
        EXPECT_EQ(system_time_to_unix(c.t), c.seconds);
        auto back = unix_to_system_time(c.seconds);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->year, c.t.year);
        EXPECT_EQ(back->month, c.t.month);
        EXPECT_EQ(back->day, c.t.day);
        EXPECT_EQ(back->hour, c.t.hour);
        EXPECT_EQ(back->minute, c.t.minute);
        EXPECT_EQ(back->second, c.t.second);
        EXPECT_EQ(back->day_of_week, c.t.day_of_week) << c.seconds;
    }
}

TEST(TimeFields, RejectsFieldsThatNameNoTime) {
    // Rejected in turn: month 13, 31 April, 29 February of the non-leap 2015, a year before 1601,
    // and hour 24.
    for (SystemTimeFields t : {SystemTimeFields{2014, 13, 0, 1}, SystemTimeFields{2014, 4, 0, 31},
                               SystemTimeFields{2015, 2, 0, 29}, SystemTimeFields{1600, 1, 0, 1},
                               SystemTimeFields{2014, 1, 0, 1, 24}})
        EXPECT_FALSE(system_time_to_unix(t)) << t.year << "-" << t.month << "-" << t.day;
    // 29 February 2016 fell on a Monday, yet a day of week of 0 is accepted: the weekday given in
    // is not checked against the date.
    EXPECT_TRUE(system_time_to_unix(SystemTimeFields{2016, 2, 0, 29}));
    // One second before 1601-01-01 has no fields.
    EXPECT_FALSE(unix_to_system_time(-11644473601LL));
}

TEST(FileVersion, ComesFromTheBuild) {
    std::uint32_t ms = 0, ls = 0;
    EXPECT_EQ(get_file_version(ms, ls), 1);
    // Each word packs two version parts of 16 bits, with the higher part in the high half.
    EXPECT_EQ(ms >> 16, static_cast<std::uint32_t>(TREVIK_VERSION_MAJOR));
    EXPECT_EQ(ms & 0xFFFF, static_cast<std::uint32_t>(TREVIK_VERSION_MINOR));
    // The "+ 0" keeps the comparison compiling should the patch or tweak macro expand to nothing.
    EXPECT_EQ(ls >> 16, static_cast<std::uint32_t>(TREVIK_VERSION_PATCH + 0));
    EXPECT_EQ(ls & 0xFFFF, static_cast<std::uint32_t>(TREVIK_VERSION_TWEAK + 0));
}

class FolderHelpers : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent runs apart. Removing first clears a leftover
        // from an earlier run with the same id.
        dir_ = fs::temp_directory_path() / ("trevik_folder_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FolderHelpers, CreateDirectoryPathNeedsTheTrailingSeparatorForTheLastLevel) {
    // Without a trailing separator, the last level is taken as a file name: only "a" is made, not
    // "b".
    EXPECT_TRUE(create_directory_path((dir_ / "a" / "b").string()));
    EXPECT_TRUE(fs::is_directory(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "a" / "b"));
    EXPECT_TRUE(create_directory_path((dir_ / "a" / "b").string() + "/"));
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
}

TEST_F(FolderHelpers, CreateFolderRecursiveReportsTheResult) {
    EXPECT_TRUE(create_folder_recursive(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "z"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(create_folder_recursive(dir_ / "x"));
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "file", "x"));
    // A path that runs through a regular file cannot be made.
    EXPECT_FALSE(create_folder_recursive(dir_ / "file" / "sub"));
    EXPECT_FALSE(create_folder_recursive(""));
}

TEST_F(FolderHelpers, ValidSaveFolder) {
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "file", "x"));
    EXPECT_TRUE(is_valid_save_folder(dir_));
    // A folder that does not exist yet passes when it could be created. The check itself makes
    // nothing, as the last line confirms.
    EXPECT_TRUE(is_valid_save_folder(dir_ / "new" / "deeper")); // can be created
    EXPECT_FALSE(is_valid_save_folder(dir_ / "file"));
    EXPECT_FALSE(is_valid_save_folder(dir_ / "file" / "sub"));
    EXPECT_FALSE(is_valid_save_folder("relative/folder"));
    EXPECT_FALSE(is_valid_save_folder(""));
    // /proc/1 exists but cannot be written here, so a folder under it is refused.
    EXPECT_FALSE(is_valid_save_folder("/proc/1/nothing")); // under a folder nobody may write
    EXPECT_FALSE(fs::exists(dir_ / "new"));                // checking creates nothing
}

TEST(FolderHelpersDefault, CaptureFolderIsUnderHome) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(get_default_capture_folder(), fs::path(home) / "Tarsel" / "capture");
}

// Without a home folder there is no default: never a folder other users share.
TEST(FolderHelpersDefault, NoCaptureFolderWithoutHome) {
    // HOME is saved so that the loop's changes can be undone after it.
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    // An unset, an empty and a relative HOME must each give no folder.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        if (home == nullptr)
            ::unsetenv("HOME");
        else
            ::setenv("HOME", home, 1);
        EXPECT_EQ(get_default_capture_folder(), std::nullopt) << (home ? home : "(unset)");
    }
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(BitmapFile, CoreHeaderAndBottomUpRows) {
    // 2 x 2 pixels, 4 bytes each: top row red, blue; bottom row green, white.
    std::vector<std::uint8_t> px = {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0};
    // The stride of 8 is 2 pixels × 4 bytes, read as blue, green, red and one unused byte. The
    // file keeps 3 bytes per pixel, so a row of 6 bytes is padded to 8.
    BitmapView v{2, 2, 8, 4, px.data()};
    std::string f = encode_core_bitmap(v);
    ASSERT_EQ(f.size(), 26u + 2 * 8); // 6 bytes of pixels padded to 8 per row
    EXPECT_EQ(f.substr(0, 2), "BM");
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(f[at])) | std::uint32_t(std::uint8_t(f[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(f[at + 2])) << 16 | std::uint32_t(std::uint8_t(f[at + 3])) << 24;
    };
    auto u16 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(f[at])) | std::uint32_t(std::uint8_t(f[at + 1])) << 8;
    };
    // The BMP core layout: file size at offset 2, and the pixel offset 26 at 10 (a 14-byte file
    // header plus a 12-byte core header). Next come the header size 12 at 14, then 16-bit width,
    // height, one plane and 24 bits per pixel.
    EXPECT_EQ(u32(2), f.size());
    EXPECT_EQ(u32(10), 26u);
    EXPECT_EQ(u32(14), 12u);
    EXPECT_EQ(u16(18), 2u);
    EXPECT_EQ(u16(20), 2u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u16(24), 24u);
    EXPECT_EQ(f.substr(26, 8), std::string("\0\xff\0\xff\xff\xff\0\0", 8)); // bottom row first
    EXPECT_EQ(f.substr(34, 8), std::string("\0\0\xff\xff\0\0\0\0", 8));
}

TEST(BitmapFile, LogoSizeNeedsNoPadding) {
    std::vector<std::uint8_t> px(1920 * 1080 * 4, 0x40);
    BitmapView v{1920, 1080, 1920 * 4, 4, px.data()};
    // 1920 × 3 = 5760 bytes per row is already a multiple of 4, so the size is 26 + 5760 × 1080 =
    // 6220826.
    EXPECT_EQ(encode_core_bitmap(v).size(), 6220826u);
}

TEST(BitmapFile, RejectsWhatTheHeaderCannotHoldAndReportsWriteFailure) {
    std::vector<std::uint8_t> px(16, 0);
    EXPECT_TRUE(encode_core_bitmap(BitmapView{0, 1, 4, 4, px.data()}).empty());
    // 70000 is beyond the core header's 16-bit width field, which holds at most 65535.
    EXPECT_TRUE(encode_core_bitmap(BitmapView{70000, 1, 280000, 4, px.data()}).empty());
    // A stride of 4 is smaller than the 2 × 4 = 8 bytes that a row of two pixels needs.
    EXPECT_TRUE(encode_core_bitmap(BitmapView{2, 2, 4, 4, px.data()}).empty()); // stride too small
    EXPECT_TRUE(encode_core_bitmap(BitmapView{1, 1, 4, 4, nullptr}).empty());
    EXPECT_FALSE(write_bitmap_file(BitmapView{1, 1, 4, 4, px.data()}, "/nonexistent-folder/x.bmp"));
    fs::path out = fs::temp_directory_path() / ("trevik_bmp_" + std::to_string(::getpid()) + ".bmp");
    EXPECT_TRUE(write_bitmap_file(BitmapView{1, 1, 4, 4, px.data()}, out));
    // One pixel is 3 bytes padded to 4, after the 26-byte header.
    EXPECT_EQ(fs::file_size(out), 26u + 4);
    fs::remove(out);
}

// A viewer killed while it wrote the logo left its hidden temporary beside the program; the next
// start writes the logo again and takes that leftover away, and nothing else.
TEST(BitmapFile, ALogoWriteRemovesTheTemporaryOfAKilledWrite) {
    const fs::path folder = fs::temp_directory_path() / ("trevik_logo_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string big(2 * 1024 * 1024, 'x');
    // Only the hidden name with the 12-character suffix is removed below. The one with 11
    // characters and the one without a leading dot stay.
    for (const char* name :
         {".LOGO_1.bmp.0a1b2c3d4e5f", ".LOGO_1.bmp.0a1b2c3d4e5", "LOGO_1.bmp.0a1b2c3d4e5f"})
        ASSERT_TRUE(plat::write_file_atomically(folder / name, big)) << name;
    std::vector<std::uint8_t> px(16, 0);
    ASSERT_TRUE(write_bitmap_file(BitmapView{2, 2, 8, 4, px.data()}, folder / "LOGO_1.bmp"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Afterwards the folder holds the new logo and the two near misses, sorted by name.
    EXPECT_EQ(names,
              (std::vector<std::string>{".LOGO_1.bmp.0a1b2c3d4e5", "LOGO_1.bmp", "LOGO_1.bmp.0a1b2c3d4e5f"}));
    fs::remove_all(folder);
}

} // namespace
