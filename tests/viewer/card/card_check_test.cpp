// The check and repair judged by what fsck.fat found, not by its warnings: cards of 2 GB and less
// with 32 KB clusters (fsck.fat warns about every FAT32 volume of fewer than 65,525 clusters), the
// tool's lines in the order it wrote them, the files a repair cut short named, and a boot sector
// backup that differs reported. dosfstools on image files.
#include "card_check.h"
#include "card_error.h"
#include "card_format.h"
#include "child_process.h"
#include "fat_image_support.h"
#include "format_call.h"
#include "fsck_output.h"
#include "service_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::check_image;
using card_test::CheckRun;
using card_test::TempFolder;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;

// fsck.fat 4.2's warning about every FAT32 volume of fewer than 65,525 clusters, as it writes it.
const std::vector<std::string> kSmallFat32Warning = {
    "Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,",
    "  but has only 32758 clusters, less than the required minimum of 65525.",
    "  This may lead to problems on some systems."};

std::vector<std::string> with_warning(std::vector<std::string> lines) {
    lines.insert(lines.begin() + 1, kSmallFat32Warning.begin(), kSmallFat32Warning.end());
    return lines;
}

bool have_tools() {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd"})
        if (card::find_program(tool).empty())
            return false;
    return true;
}

// A sparse image of size bytes made FAT32 by mkfs.fat with the cluster size and label.
fs::path make_fat32(const fs::path& folder, const std::string& name, std::uint64_t size,
                    unsigned cluster_sectors, const std::string& label = "TARSEL") {
    const fs::path image = folder / (name + ".img");
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, size);
    EXPECT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-S", "512", "-s",
                                 std::to_string(cluster_sectors), "-n", label, image.string()},
                                nullptr, nullptr),
              0);
    return image;
}

bool poke(const fs::path& image, std::uint64_t offset, const std::string& bytes) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                    static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

// Sets the dirty flag on the boot sector alone, as the system does while a card is mounted.
bool set_dirty(const fs::path& image) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char flags = 0;
    bool ok = ::pread(fd, &flags, 1, 65) == 1;
    flags |= 1;
    ok = ok && ::pwrite(fd, &flags, 1, 65) == 1;
    ::close(fd);
    return ok;
}

// fsck.fat -n's exit code and lines on the image: what the card is, whatever the checker said.
int fsck_n(const fs::path& image, std::string* text) {
    std::vector<std::string> lines;
    const int rc =
        card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, &lines, nullptr);
    text->clear();
    for (const std::string& l : lines)
        *text += l + "\n";
    return rc;
}

} // namespace

// What fsck.fat's output says, line by line: a warning is no fault, a fault still is one.
TEST(FsckOutput, WarningsAreNoFaultsAndFindingsAreNamed) {
    const std::vector<std::string> dirty_shadow = {
        "There are differences between boot sector and its backup.",
        "This is mostly harmless. Differences: (offset:original/backup)", "  65:01/00",
        "  Not automatically fixing this."};
    struct Row {
        std::string what;
        std::vector<std::string> lines;
        std::vector<std::string> faults;
        std::vector<std::string> cut;
        bool backup_differs;
    };
    const Row rows[] = {
        {"a clean card of 1 GB",
         with_warning({"fsck.fat 4.2 (2021-01-31)", "/dev/sdb1: 3 files, 5/32758 clusters"}),
         {},
         {},
         false},
        {"the warning after the findings (the order of a buffered output)",
         {"fsck.fat 4.2 (2021-01-31)", "/dev/sdb1: 3 files, 5/32758 clusters", kSmallFat32Warning[0],
          kSmallFat32Warning[1], kSmallFat32Warning[2]},
         {},
         {},
         false},
        {"the dirty flag, set on the boot sector alone",
         with_warning({"fsck.fat 4.2 (2021-01-31)", dirty_shadow[0], dirty_shadow[1], dirty_shadow[2],
                       dirty_shadow[3],
                       "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.",
                       " Automatically removing dirty bit.", "", "Leaving filesystem unchanged.",
                       "/dev/sdb1: 3 files, 5/32758 clusters"}),
         {"Dirty bit is set. Fs was not properly unmounted and some data may be corrupt."},
         {},
         false},
        {"a backup boot sector that differs",
         {"fsck.fat 4.2 (2021-01-31)", dirty_shadow[0], dirty_shadow[1], "  3:6d/58, 4:6b/59, 65:01/00",
          dirty_shadow[3], "/dev/sdb1: 3 files, 8/76643 clusters"},
         {"There are differences between boot sector and its backup."},
         {},
         true},
        {"cross-linked files, a file cut short and clusters of no file",
         {"fsck.fat 4.2 (2021-01-31)", "/Long_name_recording.avi",
          "  File size is 10000 bytes, cluster chain length is 8192 bytes.",
          "  Truncating file to 8192 bytes.", "/Long_name_recording.avi  and", "/DCIM/REC_0001.AVI",
          "  share clusters.", "  Truncating second to 4096 bytes.", "/DCIM/REC_0001.AVI",
          "  File size is 10000 bytes, cluster chain length is 4096 bytes.",
          "  Truncating file to 4096 bytes.", "Reclaimed 3 unused clusters (12288 bytes) in 1 chain.", "",
          "*** Filesystem was changed ***", "Writing changes.", "/dev/sdb1: 4 files, 8/76643 clusters"},
         {"/Long_name_recording.avi: File size is 10000 bytes, cluster chain length is 8192 bytes.",
          "/Long_name_recording.avi and /DCIM/REC_0001.AVI share clusters.",
          "/DCIM/REC_0001.AVI: File size is 10000 bytes, cluster chain length is 4096 bytes.",
          "Reclaimed 3 unused clusters (12288 bytes) in 1 chain."},
         {"/Long_name_recording.avi", "/DCIM/REC_0001.AVI"},
         false},
        {"a chain longer than its file cut back to the file's size: nothing of the file lost",
         {"fsck.fat 4.2 (2021-01-31)", "/SETUP/SETUP.INI",
          "  File size is 30 bytes, cluster chain length is > 32768 bytes.", "  Truncating file to 30 bytes.",
          "/DCIM/A.AVI", "  Contains a free cluster (77). Assuming EOF.",
          "/dev/sdb1: 3 files, 5/32758 clusters"},
         {"/SETUP/SETUP.INI: File size is 30 bytes, cluster chain length is > 32768 bytes.",
          "/DCIM/A.AVI: Contains a free cluster (77). Assuming EOF."},
         {"/DCIM/A.AVI"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        card::FsckOutput out;
        out.AddAll(row.lines);
        EXPECT_TRUE(out.finished());
        EXPECT_EQ(out.faults(), row.faults);
        EXPECT_EQ(out.cut_files(), row.cut);
        EXPECT_EQ(out.backup_differs(), row.backup_differs);
    }
    EXPECT_EQ(card::cut_files_sentence({"/A.AVI"}), "The repair cut short or removed this file: /A.AVI.");
    EXPECT_EQ(card::cut_files_sentence({"/A.AVI", "/B.AVI"}),
              "The repair cut short or removed these files: /A.AVI, /B.AVI.");
    EXPECT_EQ(card::cut_files_sentence({}), "");
    EXPECT_EQ(card::as_sentence("Got 0 bytes instead of 512 at 0"), "Got 0 bytes instead of 512 at 0.");
    EXPECT_EQ(card::as_sentence("fields,"), "fields.");
    EXPECT_EQ(card::as_sentence("Done.\n"), "Done.");
    EXPECT_EQ(card::with_reason("The drive could not be mounted again", ""),
              "The drive could not be mounted again.");
    EXPECT_EQ(card::with_reason("The check could not be done", "Got 0 bytes instead of 512 at 0"),
              "The check could not be done: Got 0 bytes instead of 512 at 0.");
}

// UDisks2 2.9 quotes only fsck.fat's error stream where there is one: a repair whose text is the
// small-card warning alone tells nothing of what the tool did, and the card is checked again.
TEST(FsckOutput, AServiceRepairTextOfWarningsAloneTellsNothing) {
    const std::string warning_only = "Error reparing filesystem on /dev/loop0: Process reported exit code 1: "
                                     "Warning: Filesystem is FAT32 according to fat_length and fat32_length "
                                     "fields,\n  but has only 9590 clusters, less than the required minimum "
                                     "of 65525.\n  This may lead to problems on some systems.\n";
    EXPECT_TRUE(card::repair_reported_only_warnings(warning_only));
    EXPECT_FALSE(card::repair_reported_changes(warning_only));
    const std::string write_failed =
        warning_only + "Writing 512 bytes at 0 failed: Operation not permitted\n";
    EXPECT_FALSE(card::repair_reported_only_warnings(write_failed));
    const std::string whole_output =
        "Error reparing filesystem on /dev/loop0: Process reported exit code 1: fsck.fat 4.2 (2021-01-31)\n"
        "/DCIM/A.AVI  and\n/DCIM/B.AVI\n  share clusters.\n  Truncating second to 0 bytes.\n\n"
        "*** Filesystem was changed ***\nWriting changes.\n/dev/loop0: 5 files, 53/76643 clusters\n";
    EXPECT_FALSE(card::repair_reported_only_warnings(whole_output));
    card::FsckOutput told;
    told.AddAll(card::repair_tool_lines(whole_output));
    EXPECT_EQ(told.cut_files(), std::vector<std::string>{"/DCIM/B.AVI"});
    EXPECT_FALSE(card::repair_reported_only_warnings("the system did not allow it (authorisation refused)"));
}

// Cards of 300 MB, 1 GB and 1.9 GB with 32 KB clusters draw fsck.fat's warning on every run; a 4 GB
// card does not. Each is checked and repaired clean and with the dirty flag set (labels in ASCII and
// beyond it), and fsck.fat -n afterwards tells what the card is.
TEST(CardCheckSmallCards, TheVerdictFollowsWhatFsckFoundNotItsWarning) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    int n = 0;
    for (const auto& [size_name, size] : {std::pair{"300 MB", 300 * kMB},
                                          {"1 GB", 1024 * kMB},
                                          {"1.9 GB", 1946 * kMB},
                                          {"4 GB", 4096 * kMB}}) {
        for (const std::string label : {"TARSEL", "caf\u00e9"}) {
            for (const bool dirty : {false, true}) {
                for (const bool correct : {false, true}) {
                    SCOPED_TRACE(std::string(size_name) + " " + label + (dirty ? " dirty" : " clean") +
                                 (correct ? " repair" : " check"));
                    card::FormatRequest f;
                    f.device = folder.path / ("card" + std::to_string(n++) + ".img");
                    std::ofstream(f.device, std::ios::binary).close();
                    fs::resize_file(f.device, size);
                    f.label = label;
                    ASSERT_TRUE(card_test::format_call(card::FatToolFormatter(), f, nullptr, nullptr));
                    if (dirty) {
                        ASSERT_TRUE(set_dirty(f.device));
                    }
                    const CheckRun run = check_image(f.device, correct);
                    EXPECT_TRUE(run.ok) << run.text();
                    EXPECT_EQ(run.text().find("Warning: Filesystem is FAT32") != std::string::npos,
                              size < 2048 * kMB)
                        << run.text();
                    std::string after;
                    const int rc = fsck_n(f.device, &after);
                    if (!dirty) {
                        EXPECT_TRUE(run.has("The file system is consistent.")) << run.text();
                        EXPECT_EQ(run.text().find("Errors"), std::string::npos) << run.text();
                    } else if (!correct) {
                        EXPECT_EQ(run.lines.back(), "Errors were found; they were not corrected.")
                            << run.text();
                        EXPECT_NE(after.find("Dirty bit is set"), std::string::npos) << after;
                    } else {
                        EXPECT_EQ(run.lines.back(), "Errors were found and repaired.") << run.text();
                        EXPECT_EQ(after.find("Dirty bit"), std::string::npos) << after;
                    }
                    // dosfstools 4.2 calls every label beyond ASCII invalid (exit code 1 on a sound card).
                    if (!dirty || correct) {
                        EXPECT_EQ(rc, label == "TARSEL" ? 0 : 1) << after;
                    }
                    EXPECT_EQ(card::FatToolFormatter().ReadLabel(f), label);
                }
            }
        }
    }
}

// fsck.fat writes its findings through a buffer and its warnings straight away; the page lists them
// in the order it wrote them: its banner, the warning, the findings, the count.
TEST(CardCheckSmallCards, TheToolsLinesComeInTheOrderItWroteThem) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    const fs::path image = make_fat32(folder.path, "order", 1024 * kMB, 64);
    ASSERT_TRUE(set_dirty(image));
    const CheckRun run = check_image(image, false);
    ASSERT_GE(run.lines.size(), 12u) << run.text();
    EXPECT_EQ(run.lines[0], "fsck.fat 4.2 (2021-01-31)") << run.text();
    EXPECT_EQ(run.lines[1], card::trim_check_line(kSmallFat32Warning[0])) << run.text();
    EXPECT_EQ(run.lines[2], card::trim_check_line(kSmallFat32Warning[1])) << run.text();
    EXPECT_EQ(run.lines[3], card::trim_check_line(kSmallFat32Warning[2])) << run.text();
    EXPECT_EQ(run.lines[4], "There are differences between boot sector and its backup.") << run.text();
    EXPECT_EQ(run.lines[8], "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.")
        << run.text();
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind(image.string() + ": ", 0), 0u) << run.text();
    EXPECT_EQ(run.lines.back(), "Errors were found; they were not corrected.") << run.text();
}

namespace {

// The byte offset of a root folder entry's start cluster fields, found by its 8.3 name.
std::optional<std::uint64_t> root_entry(const fs::path& image, const std::string& short_name) {
    std::ifstream in(image, std::ios::binary);
    unsigned char boot[512];
    if (!in.read(reinterpret_cast<char*>(boot), sizeof boot))
        return std::nullopt;
    auto u16 = [&](int at) { return std::uint32_t(boot[at] | (boot[at + 1] << 8)); };
    auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    const std::uint64_t bytes_per_sector = u16(11);
    const std::uint64_t cluster_bytes = bytes_per_sector * boot[13];
    const std::uint64_t data = (u16(14) + std::uint64_t(boot[16]) * u32(36)) * bytes_per_sector;
    const std::uint64_t root = data + (u32(44) - 2) * cluster_bytes;
    std::string folder(cluster_bytes, '\0');
    in.seekg(static_cast<std::streamoff>(root));
    if (!in.read(folder.data(), static_cast<std::streamsize>(folder.size())))
        return std::nullopt;
    for (std::size_t at = 0; at + 32 <= folder.size(); at += 32)
        if (folder.compare(at, 11, short_name) == 0)
            return root + at;
    return std::nullopt;
}

} // namespace

// Two files sharing clusters: the repair cuts the second short, and the user is told which file it
// cut; the first keeps all its bytes, and the card checks clean afterwards.
TEST(CardCheckRepair, NamesTheFilesItCutShort) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    const fs::path image = make_fat32(folder.path, "cross", 300 * kMB, 8);
    const fs::path first = folder.path / "first.avi";
    const fs::path second = folder.path / "second.avi";
    std::ofstream(first, std::ios::binary) << std::string(10000, 'a');
    std::ofstream(second, std::ios::binary) << std::string(10000, 'b');
    const std::string mcopy = card::find_program("mcopy").string();
    ASSERT_EQ(
        card::run_program({mcopy, "-i", image.string(), first.string(), "::/REC_0001.AVI"}, nullptr, nullptr),
        0);
    ASSERT_EQ(card::run_program({mcopy, "-i", image.string(), second.string(), "::/REC_0002.AVI"}, nullptr,
                                nullptr),
              0);
    // The second file's chain starts inside the first's.
    const std::optional<std::uint64_t> a = root_entry(image, "REC_0001AVI");
    const std::optional<std::uint64_t> b = root_entry(image, "REC_0002AVI");
    ASSERT_TRUE(a && b);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(*a + 26));
    unsigned char start[2];
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(start), 2));
    const unsigned shared = (start[0] | (start[1] << 8)) + 1;
    ASSERT_TRUE(poke(image, *b + 26, std::string{char(shared & 0xff), char(shared >> 8)}));

    CheckRun run = check_image(image, false);
    EXPECT_EQ(run.lines.back(), "Errors were found; they were not corrected.") << run.text();
    run = check_image(image, true);
    EXPECT_TRUE(run.ok) << run.text();
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Errors were found and repaired.") << run.text();
    EXPECT_EQ(run.lines.back(), "The repair cut short or removed this file: /REC_0002.AVI.") << run.text();
    std::string after;
    EXPECT_EQ(fsck_n(image, &after), 0) << after;
}

// A backup boot sector that differs from the boot sector is reported, by the check and by the repair
// (fsck.fat does not change it), never passed as consistent; the dirty flag the system sets on the
// boot sector alone is no such difference.
TEST(CardCheckRepair, ABackupBootSectorThatDiffersIsReported) {
    if (!have_tools())
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempFolder folder;
    for (const auto& [name, size, sectors] :
         {std::tuple{"1 GB, 32 KB clusters", 1024 * kMB, 64u}, {"300 MB, 4 KB clusters", 300 * kMB, 8u}}) {
        SCOPED_TRACE(name);
        const fs::path image = make_fat32(folder.path, "backup", size, sectors);
        // The backup's OEM name differs (sector 6).
        ASSERT_TRUE(poke(image, 6 * 512 + 3, "XY"));
        for (const bool correct : {false, true}) {
            const CheckRun run = check_image(image, correct);
            EXPECT_TRUE(run.ok) << run.text();
            EXPECT_FALSE(run.has("The file system is consistent.")) << run.text();
            EXPECT_EQ(
                run.lines.back(),
                "The boot sector's backup differs from the boot sector; a repair does not change this, a "
                "format does.")
                << run.text();
        }
        // With the dirty flag as well: the repair clears the flag, and the difference remains.
        ASSERT_TRUE(set_dirty(image));
        CheckRun run = check_image(image, true);
        EXPECT_FALSE(run.ok) << run.text();
        EXPECT_EQ(run.lines.back(),
                  "Errors remain after the repair: There are differences between boot sector and its backup.")
            << run.text();
        std::string after;
        EXPECT_EQ(fsck_n(image, &after), 0) << after;
        EXPECT_EQ(after.find("Dirty bit"), std::string::npos) << after;
        EXPECT_NE(after.find("differences between boot sector and its backup"), std::string::npos) << after;
    }
}
