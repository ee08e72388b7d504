/*
 * These tests check DriveTable, which builds its drive list from the TREVIK_DRIVES setting when
 * that is set and from the machine's volumes otherwise, and the helpers that give attributes of a
 * drive's root entries. A plan is a ';'-separated list of entries of the form letter=folder,file
 * system, optionally followed by "removable" and "device:" fields. C is expected first in every
 * table. refresh() rereads the table and returns a mask with one bit per letter that has gone, at
 * bit letter minus 'A'. Each test works in a folder of its own, and the setting is cleared after
 * each test.
 */
#include "platform/drives/drive_table.h"
#include "platform/drives/file_attributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Fixture that makes a "card" and an "other" folder for plans to point E and F at, and removes
// everything again afterwards.
class DriveTableEnv : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test binaries running at the same time from sharing, or
        // deleting, each other's folders.
        dir_ = fs::temp_directory_path() / ("plat_drives_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "card");
        fs::create_directories(dir_ / "other");
    }
    // DriveTable reads the process environment, so unsetting here keeps one test's plan out of the
    // next test.
    void TearDown() override {
        ::unsetenv("TREVIK_DRIVES");
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(DriveTableEnv, TestTableReplacesVolumesAndKeepsHomeAsC) {
    std::string plan =
        "E=" + (dir_ / "card").string() + ",FAT32,removable;F=" + (dir_ / "other").string() + ",exFAT";
    ::setenv("TREVIK_DRIVES", plan.c_str(), 1);
    DriveTable table;
    std::vector<Drive> drives = table.drives();
    // The plan's volumes replace the machine's rather than adding to them, so the table has C plus
    // the plan's E and F.
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].letter, 'C');
    EXPECT_EQ(drives[1].letter, 'E');
    EXPECT_EQ(drives[1].root, dir_ / "card");
    EXPECT_EQ(drives[2].letter, 'F');
    ASSERT_TRUE(table.find('F'));
    EXPECT_FALSE(table.find('G'));

    // The card is taken out: the table changes and the removal shows as E's bit.
    plan = "F=" + (dir_ / "other").string() + ",exFAT";
    ::setenv("TREVIK_DRIVES", plan.c_str(), 1);
    // E is letter index 4, so its removal gives 1u << 4 = 16; F, still present, contributes no
    // bit.
    EXPECT_EQ(table.refresh(), 1u << ('E' - 'A'));
    // With nothing changed since the last read, the mask is 0, so a removal is reported only once.
    EXPECT_EQ(table.refresh(), 0u);
}

// The card's folder renamed (the demo's card "taken out"): the letter is gone, as for a real card,
// and comes back with the folder.
TEST_F(DriveTableEnv, ATestDriveWhoseFolderIsGoneIsRemoved) {
    const std::string plan =
        "E=" + (dir_ / "card").string() + ",FAT32,removable;F=" + (dir_ / "other").string() + ",exFAT";
    ::setenv("TREVIK_DRIVES", plan.c_str(), 1);
    DriveTable table;
    ASSERT_TRUE(table.find('E'));
    // The plan stays the same; only E's folder disappears, and that alone is enough for refresh to
    // drop the letter.
    fs::rename(dir_ / "card", dir_ / "card-out");
    EXPECT_EQ(table.refresh(), 1u << ('E' - 'A'));
    EXPECT_FALSE(table.find('E'));
    EXPECT_TRUE(table.find('F'));
    fs::rename(dir_ / "card-out", dir_ / "card");
    // When the folder returns, refresh reports 0: the mask carries only removals, never a drive
    // coming back.
    EXPECT_EQ(table.refresh(), 0u);
    ASSERT_TRUE(table.find('E'));
    EXPECT_EQ(table.find('E')->root, dir_ / "card");
}

// An entry with an empty folder and a "device:" image gives a drive that is not mounted, and its
// size comes from the image file.
TEST_F(DriveTableEnv, ATestCardWithoutAFolderHasItsImageSize) {
    const fs::path image = dir_ / "wiped.img";
    std::ofstream(image).close();
    // 3 * 1024 * 1024 = 3145728 bytes, the size_bytes value expected below.
    fs::resize_file(image, 3 * 1024 * 1024);
    ::setenv("TREVIK_DRIVES", ("E=,RAW,removable,device:" + image.string()).c_str(), 1);
    // find returns an optional Drive value, so e remains usable after the temporary table is gone.
    const std::optional<Drive> e = DriveTable().find('E');
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->mounted());
    EXPECT_TRUE(e->raw());
    EXPECT_EQ(e->device, image);
    EXPECT_EQ(e->size_bytes, std::optional<std::uint64_t>(3 * 1024 * 1024));
}

// Holds only the fields that the ignored-setting test compares; the defaulted == compares them
// member by member.
struct Shown {
    char letter;
    fs::path root;
    std::string file_system;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<Drive>& drives) {
    std::vector<Shown> out;
    for (const Drive& d : drives)
        out.push_back({d.letter, d.root, d.file_system});
    return out;
}

// Empty or malformed: said once, and then really ignored: the table is the machine's own.
TEST_F(DriveTableEnv, AnIgnoredSettingShowsTheRealDrives) {
    // Each of these settings is expected to be rejected: an empty string, a string of separators
    // and blanks only, and an entry whose folder is a relative path.
    for (const char* setting : {"", " ; ", "E=relative,FAT32"}) {
        SCOPED_TRACE(std::string("\"") + setting + "\"");
        // The machine's drives can change meanwhile (another program attaching a card): asked again then.
        bool same = false;
        // The real table is read before the setting is applied and again under it. If a drive
        // changes between those two reads, the pair is tried again, up to three times, and the
        // loop stops at the first match.
        for (int attempt = 0; attempt < 3 && !same; ++attempt) {
            ::unsetenv("TREVIK_DRIVES");
            const std::vector<Shown> real = shown(DriveTable().drives());
            ::setenv("TREVIK_DRIVES", setting, 1);
            DriveTable table;
            // The table is constructed before capture starts, yet the warning must appear among
            // these three calls. Calling drives twice and refresh once shows it is printed only
            // once.
            testing::internal::CaptureStderr();
            const std::vector<Shown> ignored = shown(table.drives());
            table.drives();
            table.refresh();
            const std::string told = testing::internal::GetCapturedStderr();
            same = ignored == real;
            const std::size_t first = told.find("TREVIK_DRIVES ignored");
            EXPECT_NE(first, std::string::npos) << told;
            // Searching again from one character past the first hit finds any second copy of the
            // message.
            EXPECT_EQ(told.find("TREVIK_DRIVES ignored", first + 1), std::string::npos) << told;
        }
        EXPECT_TRUE(same);
    }
}

// Unlike an ignored setting, "none" is accepted without any message and leaves only C.
TEST_F(DriveTableEnv, NoneIsATableWithoutVolumes) {
    ::setenv("TREVIK_DRIVES", "none", 1);
    testing::internal::CaptureStderr();
    const std::vector<Drive> drives = DriveTable().drives();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, 'C');
}

// With no setting, every drive after C has a letter of D or later and a named file system, and
// every drive without a folder is removable with a device.
TEST_F(DriveTableEnv, RealTableStartsWithHome) {
    ::unsetenv("TREVIK_DRIVES");
    std::vector<Drive> drives = DriveTable().drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].letter, 'C');
    for (std::size_t i = 1; i < drives.size(); ++i) {
        EXPECT_GE(drives[i].letter, 'D');
        EXPECT_FALSE(drives[i].file_system.empty());
        // A drive without a folder is a card whose device the format works on.
        if (!drives[i].mounted()) {
            EXPECT_TRUE(drives[i].removable);
            EXPECT_FALSE(drives[i].device.empty());
        }
    }
}

// For a test drive, attributes come from the files in its root folder, and names are matched
// without regard to case.
TEST_F(DriveTableEnv, RootEntryAttributesOnATestDrive) {
    std::ofstream(dir_ / "card" / "startup.txt") << "x";
    std::ofstream(dir_ / "card" / "Setup.INI") << "x";
    fs::create_directories(dir_ / "card" / "blackbox");
    Drive d;
    d.letter = 'E';
    d.root = dir_ / "card";
    d.file_system = "FAT32";
    d.test_drive = true;
    // A plain file gives kAttrArchive, a folder gives kAttrDirectory, and an absent name gives
    // nullopt.
    EXPECT_EQ(root_entry_attributes(d, "startup.txt"), kAttrArchive);
    EXPECT_EQ(root_entry_attributes(d, "setup.ini"), kAttrArchive); // found without regard to case
    EXPECT_EQ(root_entry_attributes(d, "BlackBox"), kAttrDirectory);
    EXPECT_EQ(root_entry_attributes(d, "log.txt"), std::nullopt);
    // The override key is in upper case but still matches the lower-case query, and its value is
    // returned unchanged.
    d.attribute_overrides = {{"STARTUP.TXT", 0x21}};
    EXPECT_EQ(root_entry_attributes(d, "startup.txt"), 0x21u);
    EXPECT_EQ(find_entry_nocase(d.root, "SETUP.ini"), dir_ / "card" / "Setup.INI");
    EXPECT_EQ(find_entry_nocase(dir_ / "missing", "x"), std::nullopt);
}

// When test_drive is false, the FAT attribute request is tried on the temporary folder; since that
// fails, the result falls back to kAttrArchive.
TEST_F(DriveTableEnv, RealVolumeWithoutFatAttributesCountsAsArchive) {
    // A volume the table calls FAT32 whose files do not answer the FAT attribute request (not a
    // real FAT mount) still gives the plain file attributes.
    std::ofstream(dir_ / "card" / "log.txt") << "x";
    Drive d;
    d.letter = 'E';
    d.root = dir_ / "card";
    d.file_system = "FAT32";
    d.test_drive = false;
    EXPECT_EQ(root_entry_attributes(d, "log.txt"), kAttrArchive);
}

} // namespace
