// The command line, version texts and manifest fields: pure rules, table by table.
#include "updater/command_line.h"
#include "updater/manifest.h"
#include "updater/version_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A key is found anywhere in the text, even as the tail of another word ("xv="); its value runs to
// the first line feed or to the end; only the first occurrence counts; and an absent key reads
// "N/A".
TEST(OmbrelCommandLine, KeysAndValues) {
    struct Case {
        std::string text;
        std::string version, drives, firmware;
    } cases[] = {
        {"v=1000\ndr=E\n", "1000", "E", "N/A"},
        {"", "N/A", "N/A", "N/A"},
        {"v=1000\n", "1000", "N/A", "N/A"},
        {"v=1000", "1000", "N/A", "N/A"}, // no line feed: to the end
        {"dr=EF\n", "N/A", "EF", "N/A"},  // two cards
        {"fw=123\n", "N/A", "N/A", "123"},
        {"v=1020\ndr=E\nfw=7\n", "1020", "E", "7"},
        {"dr=E\nv=1000\n", "1000", "E", "N/A"},         // order does not matter
        {"v=1\nv=2\n", "1", "N/A", "N/A"},              // the first occurrence counts
        {"V=1000\nDR=E\n", "N/A", "N/A", "N/A"},        // case matters
        {"v=1000\r\ndr=E\r\n", "1000\r", "E\r", "N/A"}, // only the line feed ends a value
        {"xv=55\n", "55", "N/A", "N/A"},                // found anywhere
        {"v=\ndr=\n", "", "", "N/A"},
    };
    for (const Case& c : cases) {
        OmbrelCommandLine cl = parse_ombrel_command_line(c.text);
        EXPECT_EQ(cl.viewer_version, c.version) << c.text;
        EXPECT_EQ(cl.drive_letters, c.drives) << c.text;
        EXPECT_EQ(cl.firmware, c.firmware) << c.text;
    }
}

// The program name is skipped, and the remaining arguments are joined with single spaces; a single
// argument passes through whole, line feeds included, and no arguments give an empty string.
TEST(OmbrelCommandLine, ArgumentsJoinedAfterTheProgramName) {
    const char* one[] = {"Tarsel_Bendro_update", "v=1000\ndr=E\n"};
    EXPECT_EQ(join_arguments(2, one), "v=1000\ndr=E\n");
    const char* two[] = {"prog", "v=1000", "dr=E"};
    EXPECT_EQ(join_arguments(3, two), "v=1000 dr=E");
    const char* none[] = {"prog"};
    EXPECT_EQ(join_arguments(1, none), "");
}

// Leading blanks (a carriage return too) and one sign are skipped, digits are read up to the first
// non-digit, no digits gives 0, and overflow clamps to LLONG_MAX or LLONG_MIN.
TEST(VersionText, ReadDecimal) {
    struct Case {
        const char* text;
        long long value;
    } cases[] = {
        {"1000", 1000},
        {"N/A", 0},
        {"", 0},
        {"  42x", 42},
        {"-7", -7},
        {"+9", 9},
        {"0000000", 0},
        {"1020304", 1020304},
        {"\r12", 12},
        {"R12", 0},
        {"12R", 12},
        {"99999999999999999999999", LLONG_MAX},
        {"-99999999999999999999999", LLONG_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
}

// A four-digit version shows its first three digits as dotted parts, so "1234" becomes "v1.2.3"
// with its last digit dropped; a shorter one is shown as it is after "v".
TEST(VersionText, ViewerVersionShown) {
    EXPECT_EQ(viewer_version_display("1000"), "v1.0.0");
    EXPECT_EQ(viewer_version_display("1234"), "v1.2.3");
    EXPECT_EQ(viewer_version_display("12"), "v12");
    EXPECT_EQ(viewer_version_display("N/A"), std::nullopt);
    EXPECT_EQ(viewer_version_display(""), std::nullopt);
}

// Seven digits split as one, two and four, so "1020304" becomes "v1.02.0304"; longer text uses
// only its first seven characters, and shorter text is shown unsplit.
TEST(VersionText, FirmwareVersionShown) {
    EXPECT_EQ(firmware_version_display("1020304"), "v1.02.0304");
    EXPECT_EQ(firmware_version_display("0000000"), "v0.00.0000");
    EXPECT_EQ(firmware_version_display("10203045"), "v1.02.0304"); // first seven characters
    EXPECT_EQ(firmware_version_display("123"), "v123");
    EXPECT_EQ(firmware_version_display("N/A"), std::nullopt);
    EXPECT_EQ(firmware_version_display(""), std::nullopt);
}

// An unreadable firmware version (N/A, empty, or text with no digits) compares as 1000000, but
// "0000000" reads as 0, so a zero version and a missing one differ; the viewer's N/A reads as 0.
TEST(VersionText, CurrentVersionsCompared) {
    EXPECT_EQ(current_viewer_version("1000"), 1000);
    EXPECT_EQ(current_viewer_version("N/A"), 0);
    EXPECT_EQ(current_firmware_version("1020304"), 1020304);
    EXPECT_EQ(current_firmware_version("0000000"), 0);
    EXPECT_EQ(current_firmware_version("N/A"), 1000000);
    EXPECT_EQ(current_firmware_version(""), 1000000);
    EXPECT_EQ(current_firmware_version("버전 정보가 없습니다."), 1000000);
}

// manifest_value returns everything after the key up to the line feed, so the carriage return
// stays in its result, while manifest_path returns the path without it.
TEST(Manifest, FieldsFoundAnywhere) {
    const std::string m = "version=1001\r\npath=http://h/update/client/tarsel_bendro_eng/setup.bin\r\n"
                          "size=2048\r\nend\r\n";
    EXPECT_TRUE(manifest_has_end(m));
    EXPECT_EQ(manifest_version(m), 1001);
    EXPECT_EQ(manifest_size(m), 2048);
    EXPECT_EQ(manifest_path(m), "http://h/update/client/tarsel_bendro_eng/setup.bin");
    EXPECT_EQ(manifest_file_name(m, "tarsel_bendro_eng/"), "setup.bin");
    EXPECT_EQ(manifest_value(m, "path="), "http://h/update/client/tarsel_bendro_eng/setup.bin\r");
}

TEST(Manifest, MissingAndOddFields) {
    EXPECT_FALSE(manifest_has_end("version=1\npath=x\nsize=1\n"));
    // The end check looks for "end" anywhere, so "vendor" inside a path satisfies it.
    EXPECT_TRUE(manifest_has_end("path=http://h/vendor/x\n")); // "end" inside another value counts
    EXPECT_EQ(manifest_version("path=x\n"), std::nullopt);
    EXPECT_EQ(manifest_size("path=x\n"), std::nullopt);
    EXPECT_EQ(manifest_path("size=1\n"), std::nullopt);
    // At most seven characters are read, so "12345678" gives 1234567; a present but non-numeric or
    // empty version gives 0, not nullopt.
    EXPECT_EQ(manifest_version("version=12345678\n"), 1234567); // seven characters at most
    EXPECT_EQ(manifest_version("version=R5\n"), 0);
    EXPECT_EQ(manifest_version("version=\r\n"), 0);
    EXPECT_EQ(manifest_file_name("path=http://h/other/x\n", "tarsel_bendro_eng/"), std::nullopt);
    // A bare line feed keeps the name whole; the end of the text ends it too.
    EXPECT_EQ(manifest_file_name("path=http://h/tarsel_bendro_eng/fw.bin\n", "tarsel_bendro_eng/"), "fw.bin");
    EXPECT_EQ(manifest_file_name("path=http://h/tarsel_bendro_eng/fw.bin", "tarsel_bendro_eng/"), "fw.bin");
    // Single-byte names that are not UTF-8 are taken as Latin-1.
    EXPECT_EQ(manifest_file_name("tarsel_bendro_eng/caf\xE9.bin\r\n", "tarsel_bendro_eng/"),
              "caf\xC3\xA9.bin");
    // A path that is present but 600 characters long gives an empty string rather than nullopt.
    std::string long_path = "path=http://h/" + std::string(600, 'a') + "\n";
    EXPECT_EQ(manifest_path(long_path), "");
}

// A size is a run of decimal digits with optional surrounding blanks and a leading plus; any minus
// (even "-0"), fraction, hex, inner blank or trailing letter makes it unusable, 29 nines clamp to
// LLONG_MAX, and per these rows a run of 30 digits is refused outright.
TEST(Manifest, SizesThatAreCountsOfBytes) {
    struct Case {
        std::string manifest;
        std::optional<long long> size;
    } cases[] = {
        {"size=5000\r\n", 5000},
        {"size=5000\n", 5000},
        {"size=5000", 5000},
        {"size=0\r\n", 0},
        {"size= 5000 \r\n", 5000},
        {"size=+5000\r\n", 5000},
        {"size=" + std::string(29, '9') + "\r\n", LLONG_MAX}, // beyond any limit, refused later
        {"path=x\r\n", std::nullopt},
        {"size=-5000\r\n", kManifestSizeUnusable},
        {"size=-0\r\n", kManifestSizeUnusable},
        {"size=abc\r\n", kManifestSizeUnusable},
        {"size=\r\n", kManifestSizeUnusable},
        {"size=12abc\r\n", kManifestSizeUnusable},
        {"size=1.5\r\n", kManifestSizeUnusable},
        {"size=0x10\r\n", kManifestSizeUnusable},
        {"size=5 000\r\n", kManifestSizeUnusable},
        {"size=" + std::string(30, '1') + "\r\n", kManifestSizeUnusable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manifest_size(c.manifest), c.size) << c.manifest;
}

// A safe name is one non-empty path component with no separators, drive colon, NUL or tab, 511
// bytes at most, and not empty once trailing dots and blanks are dropped.
TEST(Manifest, FileNamesThatStayInTheirFolder) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"setup.bin", true},
        {"FW_1.02.0304.bin", true},
        {"caf\xC3\xA9.bin", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.bin", false},
        {"a/b.bin", false},
        {"/etc/passwd", false},
        {"..\\x.bin", false},
        {"c:x.bin", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {std::string(512, 'a'), false},
        {std::string(511, 'a'), true},
        // Empty once FAT has dropped the dots and blanks that end a name.
        {"...", false},
        {"   ", false},
        {" . .", false},
        {"fw.bin.", true},
        {".fw", true},
        // The download's own temporary form: the next download's clean-up would remove it.
        {".fw.bin.0123456789ab", false},
        {".FW.BIN.0123456789AB", false},
        {".fw.bin.0123456789ab. ", false},
        {".x.0123456789ab", false},
        {"fw.bin.0123456789ab", true},
        {".fw.bin.0123456789ab.bin", true},
        {".fw.bin.0123456789a", true},
    };
    // The temporary form is a dot, a name, a dot and twelve hex digits in either case, optionally
    // followed by trailing dots and blanks; eleven digits, a missing leading dot or more text
    // after the digits keeps a name safe.
    for (const Case& c : cases)
        EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
}

} // namespace
