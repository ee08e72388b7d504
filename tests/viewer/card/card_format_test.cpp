// The pure side of the card format and check: label rule, capacity texts, keeping the recorder's
// configuration across a format, the tree deletion, and dosfstools run on FAT32 image files.
#include "card_check.h"
#include "card_error.h"
#include "card_format.h"
#include "child_process.h"
#include "counting_formatter.h"
#include "drive_e_job.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "file_bytes.h"
#include "format_call.h"
#include "format_job.h"
#include "platform/drives/drive_table.h"
#include "setup_ini.h"
#include "tests/support/as_ordinary_user.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::check_image;
using card_test::CheckRun;
using card_test::CountingFormatter;
using card_test::drive_e_job;
using card_test::drive_e_job_with_source;
using card_test::read_bytes;
using card_test::TempFolder;
using card_test::write_file;

namespace {

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A sparse image just large enough for FAT32 with 32 KB clusters (at least 65525 clusters).
fs::path make_image(const fs::path& folder) {
    const fs::path image = folder / "card.img";
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 2200ull * 1024 * 1024);
    return image;
}

// An image formatted as a card with recordings and settings on it.
fs::path make_card_image(const fs::path& folder) {
    const fs::path image = make_image(folder);
    card::FormatRequest f;
    f.device = image;
    f.label = "TARSEL";
    EXPECT_TRUE(card_test::format_call(card::FatToolFormatter(), f, nullptr, nullptr));
    const fs::path tree_root = folder / "content";
    write_file(tree_root / "blackbox" / "14" / "03" / "15" / "09" / "20140315_090000_DNF.avi",
               std::string(5000, 'v'));
    write_file(tree_root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=1020304\r\n");
    write_file(tree_root / "startup.txt", "on");
    for (const char* top : {"blackbox", "setup", "startup.txt"})
        card_test::tool_output({card::find_program("mcopy").string(), "-s", "-i", image.string(),
                                (tree_root / top).string(), "::/"});
    return image;
}

std::string image_label(const fs::path& image, int code_page) {
    // fatlabel 4.2 decodes byte by byte: a double-byte label is read through blkid and iconv.
    if (code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950)
        return card::trim_check_line(card_test::tool_output(
            {"/bin/sh", "-c",
             "blkid -p -s LABEL -o value \"$0\" | iconv -f CP" + std::to_string(code_page) + " -t UTF-8",
             image.string()}));
    // fatlabel writes the label in the locale's character set.
    return card::trim_check_line(
        card_test::tool_output({"/usr/bin/env", "LC_ALL=C.UTF-8", card::find_program("fatlabel").string(),
                                "--codepage=" + std::to_string(code_page), image.string()}));
}

bool have_tools() {
    for (const char* tool : {"mkfs.fat", "fatlabel", "fsck.fat", "mcopy", "mdir", "mtype"})
        if (card::find_program(tool).empty())
            return false;
    return true;
}

} // namespace

TEST(CardFormatLabel, CodePageChosenOrLabelRefused) {
    const struct {
        const char* label;
        int code_page; // 0: refused
        const char* bytes;
    } cases[] = {
        {"TARSEL", 850, "TARSEL"},
        {"caf\u00e9", 850, "caf\x82"},
        {"CAF\u00c9", 850, "CAF\x90"},
        {"\ud55c\uae00\uce74\ub4dc", 949, "\xc7\xd1\xb1\xdb\xc4\xab\xb5\xe5"},
        {"-n", 850, "-n"},
        {"", 850, ""},
        {"A/B", 0, nullptr},
        {"A.B", 0, nullptr},
        {"TAB\tX", 0, nullptr},
        {"\u0e20\u0e32\u0e29\u0e32", 0, nullptr},         // Thai: no code page here
        {"ab\ud55c\uae00\uce74\ub4dc\ub2e4", 0, nullptr}, // 12 bytes in 949
        {"caf\u00e9\ud55c", 0, nullptr},                  // no one code page holds both
    };
    for (const auto& c : cases) {
        std::string why;
        const auto plan = card::plan_fat_label(c.label, &why);
        if (c.code_page == 0) {
            EXPECT_FALSE(plan) << c.label;
            EXPECT_FALSE(why.empty()) << c.label;
            continue;
        }
        ASSERT_TRUE(plan) << c.label << ": " << why;
        EXPECT_EQ(plan->code_page, c.code_page) << c.label;
        EXPECT_EQ(plan->bytes, c.bytes) << c.label;
        EXPECT_EQ(card::decode_code_page(plan->bytes, plan->code_page), c.label);
    }
}

TEST(CardFormatLabel, ToolErrorLineIsNotTheBanner) {
    EXPECT_EQ(
        card::tool_error_line({"mkfs.fat 4.2 (2021-01-31)", "mkfs.fat: unable to open /x: No such file"}),
        "mkfs.fat: unable to open /x: No such file");
    EXPECT_EQ(card::tool_error_line({"mkfs.fat: Labels with characters below 0x20 are not allowed", "",
                                     "mkfs.fat 4.2 (2021-01-31)"}),
              "mkfs.fat: Labels with characters below 0x20 are not allowed");
    EXPECT_EQ(
        card::tool_error_line({"mkfs.fat 4.2 (2021-01-31)", "WARNING: lowercase labels", "Too few clusters"}),
        "Too few clusters");
    EXPECT_EQ(card::tool_error_line({"mkfs.fat 4.2 (2021-01-31)"}), "");
}

TEST(CardFormatLabel, LabelsBeyondAsciiAreWrittenAndReadBackInTheirCodePage) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    card::FatToolFormatter formatter;
    const struct {
        const char* label;
        int code_page;
    } cases[] = {{"TARSEL", 850},
                 {"caf\u00e9", 850},
                 {"\ud55c\uae00\uce74\ub4dc", 949},
                 {"-n", 850},
                 {"--", 850},
                 {"-", 850},
                 {"MY CARD", 850},
                 {"tarsel", 850},
                 {"it's $(id)", 850},
                 {"a`b`&!%", 850},
                 {"\u0141\u00f3d\u017a", 852},            // Polish: Latin-2
                 {"\u041a\u0410\u0420\u0422\u0410", 866}, // Cyrillic
                 {"\u039a\u0391\u03a1\u03a4\u0391", 949}, // Greek
                 {"\u30ab\u30fc\u30c9", 932},             // Japanese
                 {"\u0391\u0414\ud55c", 949}};            // Greek, Cyrillic and Hangul together
    for (const auto& c : cases) {
        card::FormatRequest r;
        r.device = make_image(folder.path);
        r.label = c.label;
        std::string error;
        ASSERT_TRUE(card_test::format_call(formatter, r, nullptr, &error)) << c.label << ": " << error;
        EXPECT_EQ(image_label(r.device, c.code_page), c.label);
        EXPECT_EQ(formatter.ReadLabel(r), c.label);
        // The volume stays sound in the checker's eyes (dosfstools 4.2 takes every label beyond
        // ASCII for invalid, so only ASCII ones are asked about).
        if (card::plan_fat_label(c.label, nullptr)->ascii()) {
            EXPECT_EQ(card::run_program({card::find_program("fsck.fat").string(), "-n", r.device.string()},
                                        nullptr, nullptr),
                      0)
                << c.label;
        }
    }
    // Set on a formatted volume as well; a label starting with "-" is no option to the tool.
    card::FormatRequest r;
    r.device = make_image(folder.path);
    ASSERT_TRUE(card_test::format_call(formatter, r, nullptr, nullptr));
    for (const char* label : {"-r", "\u00c9T\u00c9", "\ud55c\uae00"}) {
        r.label = label;
        std::string error;
        ASSERT_TRUE(formatter.SetLabel(r, &error)) << label << ": " << error;
        EXPECT_EQ(formatter.ReadLabel(r), label);
    }
}

TEST(CardFormatLabel, FailedFormatLeavesEveryFileOfTheCard) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    const fs::path image = make_card_image(folder.path);
    const auto before = card_test::image_files(image);
    ASSERT_EQ(before.size(), 3u);
    card::FatToolFormatter formatter;
    card::FormatRequest r;
    r.device = image;
    std::string error;
    // A label no code page holds: refused before the tool starts.
    r.label = "caf\u00e9\ud55c";
    EXPECT_FALSE(card_test::format_call(formatter, r, nullptr, &error));
    EXPECT_NE(error.find("code page"), std::string::npos) << error;
    EXPECT_EQ(card_test::image_files(image), before);
    // The tool fails: three sectors per cluster are no FAT layout. Its own line is the reason.
    r.label = "TARSEL";
    r.cluster_bytes = 1536;
    error.clear();
    EXPECT_FALSE(card_test::format_call(formatter, r, nullptr, &error));
    EXPECT_EQ(error.find("mkfs.fat 4.2"), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(card_test::image_files(image), before);
    EXPECT_EQ(image_label(image, 850), "TARSEL");
}

TEST(CardFormatLabel, KeepsNineCharactersAndFiveFromTheFirstWideOne) {
    const struct {
        std::u16string typed;
        std::u16string label;
    } cases[] = {
        {u"TARSEL", u"TARSEL"},
        {u"ABCDEFGHIJ", u"ABCDEFGHI"},
        {u"ab\u4E00cdefgh", u"ab\u4E00cdef"},
        {u"\uAC00\uAC01\uAC02\uAC03\uAC04\uAC05", u"\uAC00\uAC01\uAC02\uAC03\uAC04"},
        {u"caf\u00E9_CARD", u"caf\u00E9_CARD"}, // U+00E9 is not above U+00FF
        {u"", u""},
        // No half of a character beyond U+FFFF is left at the cut.
        {u"\U0001F697\uCE74\uB4DC\U0001F600\U0001F600", u"\U0001F697\uCE74\uB4DC"},
        {u"ABCDEFGH\U0001F600", u"ABCDEFGH"},
        {u"AB\U0001F600CD", u"AB\U0001F600CD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card::format_label(c.typed), c.label);
}

TEST(CardFormatFacts, CapacityTextsAndTheThirtyTwoGigabyteLine) {
    EXPECT_EQ(card::capacity_text(64'000'000'000ull), "59.6 GB");
    EXPECT_TRUE(card::over_32_gb(64'000'000'000ull));
    EXPECT_EQ(card::capacity_text(32'000'000'000ull), "29.8 GB");
    EXPECT_FALSE(card::over_32_gb(32'000'000'000ull));
    EXPECT_FALSE(card::over_32_gb(32ull << 30)); // strictly more than 32
    EXPECT_TRUE(card::over_32_gb((32ull << 30) + 1));
    EXPECT_EQ(card::cluster_text(32768), "32 KB");
    EXPECT_EQ(card::cluster_text(4096), "4 KB");
}

TEST(CardFormatConfiguration, KeptAcrossTheFormatByteForByte) {
    TempFolder card;
    std::string body(2500, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>("[SYSTEM]\r\nVERSION=1020304\r\n"[i % 27]);
    write_file(card.path / "setup" / "setup.ini", body);
    write_file(card.path / "blackbox" / "2014" / "03" / "x.avi", "recording");
    write_file(card.path / "other.txt", "x");

    const card::SavedSettings saved = card::save_configuration(card.path);
    ASSERT_TRUE(saved.bytes);
    EXPECT_FALSE(saved.unreadable());
    EXPECT_EQ(saved.bytes->size(), 2500u);
    EXPECT_TRUE(card::clear_folder(card.path));
    EXPECT_TRUE(fs::exists(card.path)) << "the root of the card stays";
    EXPECT_TRUE(tree(card.path).empty());
    std::string error;
    ASSERT_TRUE(card::restore_card(card.path, saved.bytes, setup::default_setup_body(), &error)) << error;
    EXPECT_EQ(tree(card.path), (std::vector<std::string>{"blackbox", "setup", "setup/setup.ini"}));
    EXPECT_EQ(read_bytes(card.path / "setup" / "setup.ini"), body);
}

TEST(CardFormatConfiguration, MissingOrEmptyFileGetsTheDefaultBody) {
    for (bool empty_file : {false, true}) {
        TempFolder card;
        if (empty_file)
            write_file(card.path / "setup" / "setup.ini", "");
        const card::SavedSettings saved = card::save_configuration(card.path);
        EXPECT_EQ(saved.bytes.has_value(), empty_file);
        EXPECT_FALSE(saved.unreadable());
        card::clear_folder(card.path);
        ASSERT_TRUE(card::restore_card(card.path, saved.bytes, setup::default_setup_body(), nullptr));
        const std::string written = read_bytes(card.path / "setup" / "setup.ini");
        EXPECT_EQ(written.size(), 1729u);
        EXPECT_EQ(written, std::string(setup::default_setup_body()));
    }
}

TEST(CardFormatTree, LinksAreRemovedNotFollowed) {
    TempFolder card;
    TempFolder outside;
    write_file(outside.path / "keep.txt", "keep");
    write_file(card.path / "a" / "b.txt", "x");
    fs::create_directory_symlink(outside.path, card.path / "a" / "link");
    EXPECT_TRUE(card::delete_tree(card.path / "a"));
    EXPECT_FALSE(fs::exists(card.path / "a"));
    EXPECT_EQ(read_bytes(outside.path / "keep.txt"), "keep");
    EXPECT_TRUE(card::delete_tree(""));
}

// A full format makes the same file system (its data area is blanked afterwards): mkfs.fat's
// bad-block scan cannot run on a card held for the format.
TEST(CardFormatTool, ArgumentsForQuickAndFullFormat) {
    card::FormatRequest r;
    r.device = "/dev/sdz1";
    r.label = "TARSEL";
    const std::vector<std::string> quick = card::mkfs_arguments("/usr/sbin/mkfs.fat", r);
    EXPECT_EQ(quick, (std::vector<std::string>{"/usr/sbin/mkfs.fat", "-F", "32", "-S", "512", "-s", "64",
                                               "-n", "TARSEL", "/dev/sdz1"}));
    r.quick = false;
    EXPECT_EQ(card::mkfs_arguments("/usr/sbin/mkfs.fat", r), quick);
    // A file system made away from its partition is told where the partition starts.
    r.hidden_sectors = 2048;
    const std::vector<std::string> args = card::mkfs_arguments("mkfs.fat", r);
    EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
              (std::vector<std::string>{"-h", "2048", "/dev/sdz1"}));
    // The layout and the volume serial (eight hex digits) are asked for alike on every route: the
    // disk service's format is handed these.
    r.volume_serial = 0x00C0FFEEu;
    const std::vector<std::string> layout{"-F", "32", "-S", "512", "-s", "64", "-i", "00C0FFEE"};
    EXPECT_EQ(card::mkfs_layout_arguments(r), layout);
    const std::vector<std::string> with_serial = card::mkfs_arguments("mkfs.fat", r);
    EXPECT_EQ(std::vector<std::string>(with_serial.begin() + 1, with_serial.begin() + 1 + layout.size()),
              layout);
}

TEST(CardFormatTool, FormatsAnImageAsFat32With32KbClustersAndItsLabel) {
    if (card::find_program("mkfs.fat").empty() || card::find_program("minfo").empty())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    card::FormatRequest r;
    r.device = make_image(folder.path);
    r.label = "TARSEL";
    std::vector<int> progress;
    card::FatToolFormatter formatter;
    std::string error;
    ASSERT_TRUE(card_test::format_call(
        formatter, r, [&](int p) { progress.push_back(p); }, &error))
        << error;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    const std::string info =
        card_test::tool_output({card::find_program("minfo").string(), "-i", r.device.string(), "::"});
    EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
    EXPECT_NE(info.find("sector size: 512 bytes"), std::string::npos) << info;
    EXPECT_NE(info.find("FAT32"), std::string::npos) << info;
    EXPECT_NE(
        card_test::tool_output({card::find_program("fatlabel").string(), r.device.string()}).find("TARSEL"),
        std::string::npos);

    r.label = "NEWCARD";
    ASSERT_TRUE(formatter.SetLabel(r, &error)) << error;
    EXPECT_NE(
        card_test::tool_output({card::find_program("fatlabel").string(), r.device.string()}).find("NEWCARD"),
        std::string::npos);
}

TEST(CardFormatTool, FailureIsReportedWithTheReason) {
    card::FatToolFormatter formatter;
    card::FormatRequest r;
    std::string error;
    EXPECT_FALSE(card_test::format_call(formatter, r, nullptr, &error));
    EXPECT_FALSE(error.empty());
    TempFolder folder;
    r.device = folder.path / "missing.img"; // a missing device cannot be held for the format
    error.clear();
    EXPECT_FALSE(card_test::format_call(formatter, r, nullptr, &error));
    EXPECT_NE(error.find("missing.img: No such file or directory"), std::string::npos) << error;
}

TEST(CardCheck, NamesArgumentsAndLines) {
    EXPECT_EQ(card::check_file_system_name("NTFS"), "NTFS");
    for (const char* other : {"FAT32", "FAT", "exFAT", "ntfs", ""})
        EXPECT_EQ(card::check_file_system_name(other), "FAT32") << other;

    card::CheckRequest r;
    r.device = "/dev/sdz1";
    const struct {
        bool correct, scan;
        std::vector<std::string> args;
    } cases[] = {
        {true, true, {"fsck.fat", "-a", "-t", "/dev/sdz1"}},
        {true, false, {"fsck.fat", "-a", "/dev/sdz1"}},
        {false, false, {"fsck.fat", "-n", "/dev/sdz1"}},
        // fsck.fat refuses its bad-cluster test in read-only mode: the check runs without it.
        {false, true, {"fsck.fat", "-n", "/dev/sdz1"}},
    };
    for (const auto& c : cases) {
        r.correct_errors = c.correct;
        r.scan = c.scan;
        EXPECT_EQ(card::fsck_arguments("fsck.fat", r), c.args);
    }
    EXPECT_EQ(card::trim_check_line("  \t1 files, 1/70380 clusters \r\n"), "1 files, 1/70380 clusters");
    EXPECT_EQ(card::trim_check_line("   "), "");
}

TEST(CardCheck, ChecksAnImageAndListsTheToolsLines) {
    if (card::find_program("mkfs.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    TempFolder folder;
    card::FormatRequest f;
    f.device = make_image(folder.path);
    f.label = "TARSEL";
    card::FatToolFormatter formatter;
    ASSERT_TRUE(card_test::format_call(formatter, f, nullptr, nullptr));

    card::FatToolChecker checker;
    card::CheckRequest r;
    r.device = f.device;
    r.file_system = "FAT32";
    for (bool correct : {false, true}) {
        r.correct_errors = correct;
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        ASSERT_FALSE(lines.empty());
        bool summary = false;
        for (const std::string& l : lines)
            summary = summary || l.find("clusters") != std::string::npos;
        EXPECT_TRUE(summary);
    }

    // A device that is no FAT volume: the check fails and says why.
    r.device = folder.path / "missing.img";
    std::vector<std::string> lines;
    EXPECT_FALSE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_FALSE(lines.empty());
    r.file_system = "NTFS";
    EXPECT_FALSE(checker.Check(r, nullptr, nullptr));
}

TEST(ChildProcessRun, ArgumentsReachTheProgramUnchangedAndExitCodesCome) {
    // A shell would expand these; an argument list keeps them as they are.
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(card::run_program({"/bin/echo", "$(id)", "a;b", "*"}, &lines, &error), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"$(id) a;b *"}));
    EXPECT_EQ(card::run_program({"/bin/false"}, nullptr, &error), 1);
    EXPECT_EQ(card::run_program({"/no/such/program"}, nullptr, &error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(CardCheck, CorrectingKeepsALabelBeyondAscii) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    card::FatToolFormatter formatter;
    card::FormatRequest f;
    f.device = make_image(folder.path);
    f.label = "caf\u00e9";
    ASSERT_TRUE(card_test::format_call(formatter, f, nullptr, nullptr));
    card::FatToolChecker checker;
    card::CheckRequest r;
    r.device = f.device;
    r.file_system = "FAT32";
    std::vector<std::string> lines;
    EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_EQ(lines.back(), "The volume label was kept.");
    EXPECT_EQ(formatter.ReadLabel(f), "caf\u00e9");
    EXPECT_EQ(image_label(f.device, 850), "caf\u00e9");
    // An ASCII label is left to the tool.
    f.label = "TARSEL";
    ASSERT_TRUE(formatter.SetLabel(f, nullptr));
    lines.clear();
    EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_NE(lines.back(), "The volume label was kept.");
    EXPECT_EQ(formatter.ReadLabel(f), "TARSEL");
}

TEST(CardCheck, AHealthyCardLabelledBeyondAsciiIsCleanAndARealFaultStillShows) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    card::FatToolFormatter formatter;
    card::FormatRequest f;
    f.device = make_image(folder.path);
    card::FatToolChecker checker;
    card::CheckRequest r;
    r.device = f.device;
    r.file_system = "FAT32";
    auto check = [&] {
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    };
    // What dosfstools reports about a card in error, without and with correcting.
    const char* error_lines[] = {"Leaving filesystem unchanged.", "*** Filesystem was changed ***"};
    for (const char* label : {"caf\u00e9", "\ud55c\uae00\uce74\ub4dc"}) {
        f.label = label;
        ASSERT_TRUE(card_test::format_call(formatter, f, nullptr, nullptr));
        for (bool correct : {false, true}) {
            r.correct_errors = correct;
            const std::string all = check();
            EXPECT_EQ(all.find("Volume label"), std::string::npos) << label << "\n" << all;
            EXPECT_EQ(all.find(error_lines[correct]), std::string::npos) << label << "\n" << all;
            EXPECT_NE(all.find("1 files, 1/"), std::string::npos) << all;
            EXPECT_EQ(formatter.ReadLabel(f), label);
        }
        ASSERT_TRUE(card_test::damage_second_fat(f.device));
        for (bool correct : {false, true}) {
            r.correct_errors = correct;
            const std::string all = check();
            EXPECT_NE(all.find("FATs differ"), std::string::npos) << label << "\n" << all;
            EXPECT_NE(all.find(error_lines[correct]), std::string::npos) << label << "\n" << all;
            EXPECT_EQ(formatter.ReadLabel(f), label);
        }
        // Repaired: clean again.
        r.correct_errors = false;
        EXPECT_EQ(check().find(error_lines[0]), std::string::npos);
    }
}

TEST(CardCheck, LabelOnlyComplaintIsToldFromACopyOfTheFoldersAndFats) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    card::FormatRequest f;
    f.device = make_card_image(folder.path); // folders four deep, files, label TARSEL
    card::FatToolFormatter formatter;
    auto only_label = [&] {
        const int fd = ::open(f.device.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool only = card::only_label_complaint(fd);
        ::close(fd);
        return only;
    };
    EXPECT_FALSE(only_label()); // a clean card draws no complaint at all
    f.label = "caf\u00e9";
    ASSERT_TRUE(formatter.SetLabel(f, nullptr));
    const card_test::ImageFiles files = card_test::image_files(f.device);
    // The copy of the card's folders and FATs has no name, neither in the temporary folder nor in
    // the user's cache folder where it is made.
    const char* old_cache = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> kept_cache =
        old_cache ? std::optional<std::string>(old_cache) : std::nullopt;
    const char* old_tmp = std::getenv("TMPDIR");
    const std::optional<std::string> kept_tmp = old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
    fs::create_directories(folder.path / "tmp");
    ::setenv("XDG_CACHE_HOME", (folder.path / "cache").c_str(), 1);
    ::setenv("TMPDIR", (folder.path / "tmp").c_str(), 1);
    EXPECT_TRUE(only_label());
    EXPECT_TRUE(fs::is_empty(folder.path / "tmp"));
    EXPECT_TRUE(fs::is_empty(folder.path / "cache" / kModelName / "check"));
    kept_cache ? ::setenv("XDG_CACHE_HOME", kept_cache->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    kept_tmp ? ::setenv("TMPDIR", kept_tmp->c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(card_test::image_files(f.device), files); // read only
    ASSERT_TRUE(card_test::damage_second_fat(f.device));
    EXPECT_FALSE(only_label());
}

namespace {

// A settings file that is there but cannot be read is not a missing one: the format would lose
// the recorder's settings, so it does not start. Runs as an ordinary user, for whom a file of mode
// 000 is unreadable.
TEST(CardFormatConfiguration, UnreadableSettingsStopTheFormatMissingOnesDoNot) {
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool unreadable;
    } cases[] = {
        {"no settings file", [](const fs::path&) {}, false},
        {"no setup folder, a file in its place",
         [](const fs::path& root) { write_file(root / "setup", "x"); }, false},
        {"mode 000",
         [](const fs::path& root) {
             write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\n");
             fs::permissions(root / "setup" / "setup.ini", fs::perms::none);
         },
         true},
        {"a folder where the file should be (a damaged entry)",
         [](const fs::path& root) { fs::create_directories(root / "setup" / "setup.ini"); }, true},
        {"a link that leads to itself",
         [](const fs::path& root) {
             fs::create_directories(root / "setup");
             fs::create_symlink("setup.ini", root / "setup" / "setup.ini");
         },
         true},
        {"a setup folder that cannot be entered",
         [](const fs::path& root) {
             write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\n");
             fs::permissions(root / "setup", fs::perms::owner_write);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder card;
        TempFolder data;
        c.make(card.path);
        const card::SavedSettings saved = card::save_configuration(card.path);
        EXPECT_EQ(saved.unreadable(), c.unreadable) << saved.error;
        EXPECT_FALSE(saved.bytes);

        ::setenv("TREVIK_DRIVES", ("E=" + card.path.string() + ",FAT32,removable").c_str(), 1);
        CountingFormatter formatter;
        const card::FormatJobInput input = drive_e_job(data.path / "card settings");
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        EXPECT_EQ(formatter.calls, c.unreadable ? 0 : 1);
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.settings_copy);
        if (c.unreadable) {
            EXPECT_EQ(
                result.message.rfind("The card could not be formatted: its settings (setup/setup.ini) could "
                                     "not be read (",
                                     0),
                0u)
                << result.message;
            EXPECT_NE(result.message.find("\nNothing on the card was changed."), std::string::npos)
                << result.message;
        }
        std::error_code ec; // the folder may not be there
        fs::permissions(card.path / "setup", fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// A full format on the direct route leaves no byte of the old recordings; a quick one leaves the
// data area alone.
TEST(CardFormatTool, FullFormatBlanksTheDataArea) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    for (bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        TempFolder folder;
        const fs::path image = make_card_image(folder.path);
        const fs::path recording = folder.path / "REC.AVI";
        std::ofstream(recording, std::ios::binary) << std::string(300000, 'R');
        ASSERT_EQ(card::run_program(
                      {card::find_program("mcopy").string(), "-i", image.string(), recording.string(), "::/"},
                      nullptr, nullptr),
                  0);
        auto old_data_there = [&] {
            std::ifstream in(image, std::ios::binary);
            std::string block(1 << 20, '\0');
            const std::string marker(4096, 'R');
            while (in.read(block.data(), block.size()) || in.gcount() > 0)
                if (std::string_view(block.data(), static_cast<std::size_t>(in.gcount())).find(marker) !=
                    std::string_view::npos)
                    return true;
            return false;
        };
        ASSERT_TRUE(old_data_there());
        card::FormatRequest r;
        r.device = image;
        r.label = "TARSEL";
        r.quick = quick;
        std::vector<int> progress;
        const card::FormatResult result =
            card::FatToolFormatter().Format(r, [&](int p) { progress.push_back(p); });
        ASSERT_TRUE(result.ok()) << result.reason();
        EXPECT_EQ(old_data_there(), quick);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
        EXPECT_TRUE(card_test::image_files(image).empty());
        EXPECT_EQ(card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, nullptr,
                                    nullptr),
                  0);
    }
}

// mkfs.fat that fails after writing to the card: the result says part of the file system was written.
TEST(CardFormatTool, AToolThatFailsAfterWritingSaysSo) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    const fs::path image = make_card_image(folder.path);
    // A card of 2200 MB that ends after 8 MB: mkfs.fat writes its first structures, then meets the end.
    const fs::path tools = folder.path / "bin";
    fs::create_directories(tools);
    const fs::path fake = tools / "mkfs.fat";
    std::ofstream(fake) << "#!/bin/sh\n"
                           "for last; do :; done\n"
                           "printf 'NEWBOOT' | dd of=\"$last\" conv=notrunc status=none\n"
                           "echo 'mkfs.fat: failed whilst writing FAT' >&2\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    card::FormatRequest r;
    r.device = image;
    r.label = "TARSEL";
    const card::FormatResult result = card::FatToolFormatter().Format(r, nullptr);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(result.formatted);
    EXPECT_EQ(result.written, card::CardWrite::partly_written);
    EXPECT_EQ(result.reason(), "mkfs.fat: failed whilst writing FAT");
}

// A repair counts as done only when a check after it finds the card clean; a volume fsck.fat cannot
// read at all is a failure with the tool's own line, whatever its exit code.
TEST(CardCheck, ARepairIsDoneOnlyWhenTheCardChecksCleanAfterIt) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    const fs::path image = make_card_image(folder.path);

    ASSERT_TRUE(card_test::damage_second_fat(image));
    CheckRun run = check_image(image, false);
    EXPECT_TRUE(run.ok) << run.text();
    EXPECT_EQ(run.lines.back(), "Errors were found; they were not corrected.") << run.text();
    run = check_image(image, true);
    EXPECT_TRUE(run.ok) << run.text();
    EXPECT_EQ(run.lines.back(), "Errors were found and repaired.") << run.text();
    run = check_image(image, false);
    EXPECT_TRUE(run.ok) << run.text();
    EXPECT_EQ(run.text().find("Errors"), std::string::npos) << run.text();

    // "Recover bad sectors" without corrections: the check still runs, and the page says why the
    // scan was left out.
    run = check_image(image, false, true);
    EXPECT_TRUE(run.ok) << run.text();
    EXPECT_NE(run.text().find("needs errors to be corrected"), std::string::npos) << run.text();
    EXPECT_NE(run.text().find(" clusters"), std::string::npos) << run.text();

    // A blank boot sector: fsck.fat gives up (exit code 1, as for corrected errors).
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string zeros(512, '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), 512);
    ::close(fd);
    for (bool correct : {false, true}) {
        run = check_image(image, correct);
        EXPECT_FALSE(run.ok) << run.text();
        EXPECT_EQ(run.lines.back(), "The check could not be done: Logical sector size is zero.")
            << run.text();
    }
}

// A card labelled beyond ASCII that was not properly unmounted: the repair clears the dirty flag,
// the label goes back, and the card then checks clean (boot sector and backup alike).
TEST(CardCheck, ARepairedCardLabelledBeyondAsciiChecksCleanAfterwards) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    for (const std::string label : {"TARSEL", "caf\u00e9", "\ud55c\uae00"}) {
        SCOPED_TRACE(label);
        TempFolder folder;
        card::FormatRequest f;
        f.device = make_image(folder.path);
        f.label = label;
        ASSERT_TRUE(card_test::format_call(card::FatToolFormatter(), f, nullptr, nullptr));
        const int fd = ::open(f.device.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        unsigned char flags = 0;
        ASSERT_EQ(::pread(fd, &flags, 1, 65), 1);
        flags |= 1; // dirty
        ASSERT_EQ(::pwrite(fd, &flags, 1, 65), 1);
        ::close(fd);
        CheckRun run = check_image(f.device, true);
        EXPECT_TRUE(run.ok) << run.text();
        EXPECT_EQ(run.lines.back(), "Errors were found and repaired.") << run.text();
        for (bool correct : {false, true}) {
            run = check_image(f.device, correct);
            EXPECT_TRUE(run.ok) << run.text();
            EXPECT_EQ(run.text().find("Errors"), std::string::npos) << run.text();
            EXPECT_EQ(run.text().find("differences"), std::string::npos) << run.text();
        }
        EXPECT_EQ(card::FatToolFormatter().ReadLabel(f), label);
    }
}

} // namespace

// A card that cannot be read at all stops mkfs.fat before its first write ("unable to discover
// size"): nothing was written, and the message says so, with its full stop. Only a tool that says
// it failed while writing may have written to such a card.
TEST(CardFormatTool, ACardThatCannotBeReadIsToldAsNothingWritten) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    const struct {
        const char* what;
        const char* fake_line; // a stand-in for mkfs.fat saying this; nullptr for the real tool
        card::CardWrite written;
        const char* note;
    } cases[] = {
        {"the real mkfs.fat on a card of no size", nullptr, card::CardWrite::nothing,
         "Nothing on the card was deleted."},
        {"a tool that failed while writing", "mkfs.fat: failed whilst writing boot sector",
         card::CardWrite::partly_written, "part of the new file system had been written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path device = folder.path / "unreadable.img";
        std::ofstream(device, std::ios::binary).close(); // nothing to read: no size
        const fs::path root = folder.path / "card";
        write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\n");
        const fs::path tools = folder.path / "bin";
        const std::string path = std::getenv("PATH");
        if (c.fake_line) {
            fs::create_directories(tools);
            std::ofstream(tools / "mkfs.fat") << "#!/bin/sh\necho '" << c.fake_line << "' >&2\nexit 1\n";
            fs::permissions(tools / "mkfs.fat", fs::perms::owner_all);
            ::setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
        }
        card::FormatRequest r;
        r.device = device;
        r.label = "TARSEL";
        const card::FormatResult result = card::FatToolFormatter().Format(r, nullptr);
        EXPECT_FALSE(result.formatted);
        EXPECT_EQ(result.written, c.written) << result.reason();

        ::setenv("TREVIK_DRIVES",
                 ("E=" + root.string() + ",FAT32,removable,device:" + device.string()).c_str(), 1);
        card::FatToolFormatter formatter;
        const card::FormatJobInput input = drive_e_job(folder.path / "kept");
        const card::FormatJobResult job = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_FALSE(job.completed);
        EXPECT_EQ(job.erased, c.written != card::CardWrite::nothing);
        EXPECT_NE(job.message.find(c.note), std::string::npos) << job.message;
        if (!c.fake_line) {
            EXPECT_EQ(job.message, "The card could not be formatted.\nmkfs.fat: unable to discover size of " +
                                       device.string() + ".\nNothing on the card was deleted.");
            // Nothing was written: no copy of the settings is left behind.
            EXPECT_FALSE(job.settings_copy);
        }
    }
}

// Every reason the format tells ends with its full stop, whatever the tool's or the service's line
// ended with; a tool's own line keeps its first word as the tool wrote it.
TEST(CardFormatMessages, AReasonBecomesASentenceWithItsFullStop) {
    const struct {
        const char* reason;
        const char* sentence;
    } cases[] = {
        {"the card holds no file system the system can use",
         "The card holds no file system the system can use."},
        {"mkfs.fat: unable to discover size of /dev/sdz", "mkfs.fat: unable to discover size of /dev/sdz."},
        {"Got 0 bytes instead of 512 at 0", "Got 0 bytes instead of 512 at 0."},
        {"Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,",
         "Warning: Filesystem is FAT32 according to fat_length and fat32_length fields."},
        {"the card could not be mounted again: \n", "The card could not be mounted again."},
        {"Dirty bit is set. Fs was not properly unmounted.\n",
         "Dirty bit is set. Fs was not properly unmounted."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card::as_sentence(c.reason), c.sentence) << c.reason;
}

namespace {

// A formatter that mounts a card by handing out a folder that stands for it, and counts what the
// job asks of it.
class FolderMountingFormatter : public CountingFormatter {
public:
    explicit FolderMountingFormatter(fs::path folder, bool release_fails)
        : folder_(std::move(folder)), release_fails_(release_fails) {}
    std::optional<card::CardMount> MountCard(const card::FormatRequest&, std::string*) override {
        return card::CardMount{folder_, true};
    }
    bool ReleaseCard(const card::FormatRequest&, std::string* error) override {
        ++releases;
        if (release_fails_)
            return card::fail(error, "the disk service did not answer");
        return true;
    }
    int releases = 0;

private:
    fs::path folder_;
    bool release_fails_;
};

} // namespace

// The card is mounted to read its settings, the question is asked, and meanwhile the card leaves
// its folder (ejected, or pulled and put back). Only the card's own file system may say that there
// are no settings: a folder that is gone, or one that is now another folder, stops the format before
// anything is written, and the card mounted for the reading is released (a failed release is told).
// Card contents are outside input: a FIFO or a folder in the settings file's place stops the format
// with its reason instead of stalling it or passing for a card without settings.
TEST(CardFormatConfiguration, ASettingsFileThatIsNoPlainFileStopsTheFormat) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a FIFO", [](const fs::path& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& ini) { fs::create_directories(ini); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder data;
        const fs::path root = data.path / "media" / "TARSEL";
        fs::create_directories(root / "setup");
        c.make(root / "setup" / "setup.ini");
        ::setenv("TREVIK_DRIVES", ("E=,FAT32,removable,device:" + (data.path / "card.img").string()).c_str(),
                 1);
        FolderMountingFormatter formatter(root, false);
        card::FormatJobInput input = drive_e_job_with_source(data.path / "card settings", formatter);
        ASSERT_TRUE(input.source);
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        EXPECT_EQ(formatter.calls, 0) << result.message;
        EXPECT_FALSE(result.erased);
        EXPECT_NE(result.message.find("could not be read"), std::string::npos) << result.message;
        EXPECT_NE(result.message.find("Nothing on the card was changed."), std::string::npos)
            << result.message;
    }
}

TEST(CardFormatConfiguration, AFolderThatNoLongerShowsTheCardStopsTheFormat) {
    const struct {
        const char* what;
        bool settings;
        std::function<void(const fs::path&)> meanwhile;
        bool refused;
        bool release_fails;
    } cases[] = {
        {"still mounted, with settings", true, [](const fs::path&) {}, false, false},
        {"still mounted, without settings", false, [](const fs::path&) {}, false, false},
        {"ejected: the folder is gone", true, [](const fs::path& root) { fs::remove_all(root); }, true,
         false},
        {"ejected, the folder made again empty", true,
         [](const fs::path& root) {
             fs::rename(root, root.string() + ".old");
             fs::create_directories(root);
         },
         true, false},
        {"ejected, without settings: the folder is gone", false,
         [](const fs::path& root) { fs::remove_all(root); }, true, false},
        {"ejected, and the release fails", true, [](const fs::path& root) { fs::remove_all(root); }, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder data;
        const fs::path root = data.path / "media" / "TARSEL";
        fs::create_directories(root);
        if (c.settings)
            write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=1\r\n");
        // A card that nothing mounted: the job's formatter mounts it on root to read it.
        ::setenv("TREVIK_DRIVES", ("E=,FAT32,removable,device:" + (data.path / "card.img").string()).c_str(),
                 1);
        FolderMountingFormatter formatter(root, c.release_fails);
        card::FormatJobInput input = drive_e_job_with_source(data.path / "card settings", formatter);
        ASSERT_TRUE(input.source);
        EXPECT_TRUE(input.source->cannot_read.empty()) << input.source->cannot_read;
        EXPECT_TRUE(input.source->mounted_here);
        // The question is open: the card leaves.
        c.meanwhile(root);
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        EXPECT_EQ(formatter.calls, c.refused ? 0 : 1) << result.message;
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.erased);
        EXPECT_FALSE(result.settings_copy);
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(data.path / "card settings", ec) ||
                    fs::is_empty(data.path / "card settings"));
        if (c.refused) {
            const std::string expected =
                "The card could not be formatted: its settings (setup/setup.ini) could not be read (the "
                "folder " +
                root.string() +
                " no longer shows the card's file system: the card was unmounted or taken out "
                "meanwhile).\nNothing on the card was changed.";
            EXPECT_EQ(result.message,
                      expected + (c.release_fails ? "\nThe card was mounted to read its settings "
                                                    "and could not be released again: the "
                                                    "disk service did not answer."
                                                  : ""));
        }
        // Mounted only to be read: released again whenever the format did not go on.
        EXPECT_EQ(formatter.releases, 1);
    }
}
