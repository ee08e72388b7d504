/*
 * Tests how a drive is judged to be a recorder card and how the first such drive is picked. Each
 * card is a folder under a per-process temporary folder. Plan strings such as
 * "E=<root>,FAT32,removable,attr:file=value" are parsed into drives, one per ";"-separated part,
 * and each drive is then judged. The last test sets TREVIK_DRIVES and goes through the drive
 * listing instead of a parsed plan.
 */
#include "viewer/drive_helpers.h"

#include "platform/drives/drive_table_parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// SetUp removes folders left by an earlier run with the same process id. TearDown unsets
// TREVIK_DRIVES, so later tests do not see the planted drive table.
class RecorderDrive : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trevik_recorder_drive_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override {
        ::unsetenv("TREVIK_DRIVES");
        fs::remove_all(dir_);
    }
    // A folder standing for a card, with the given entries at its root.
    std::string card(const std::string& name, std::initializer_list<const char*> files, bool blackbox) {
        fs::path root = dir_ / name;
        fs::create_directories(root);
        for (const char* f : files)
            std::ofstream(root / f) << "x";
        if (blackbox)
            fs::create_directories(root / "blackbox");
        return root.string();
    }
    // A plan that does not parse fails the test here and returns an empty list, so the callers'
    // size assertions then fail instead of reading past the end.
    std::vector<plat::Drive> table(const std::string& plan) {
        auto drives = plat::parse_test_drive_table(plan);
        EXPECT_TRUE(drives.has_value()) << plan;
        return drives ? *drives : std::vector<plat::Drive>{};
    }
    fs::path dir_;
};

// As the rows set it out, a card needs "FAT32" spelled exactly and a letter from D on. It also
// needs a blackbox folder, or all three of startup.txt, setup.ini and log.txt. The attr values
// 0x21 on startup.txt and 0x22 on log.txt disqualify the card, while 0x20 on setup.ini does not.
TEST_F(RecorderDrive, KindPerDrive) {
    std::string bb = card("bb", {}, true);
    std::string files = card("files", {"startup.txt", "setup.ini", "log.txt"}, false);
    std::string two = card("two", {"startup.txt", "setup.ini"}, false);
    struct Case {
        std::string plan;
        int kind;
    } cases[] = {
        {"E=" + bb + ",FAT32,removable", kCardWithBlackbox},
        {"E=" + files + ",FAT32,removable", kCardWithRecorderFiles},
        {"E=" + files + ",FAT32,removable,attr:startup.txt=0x21", kNoRecorderCard},
        {"E=" + files + ",FAT32,removable,attr:log.txt=0x22", kNoRecorderCard},
        {"E=" + files + ",FAT32,removable,attr:setup.ini=0x20", kCardWithRecorderFiles},
        {"E=" + two + ",FAT32,removable", kNoRecorderCard},
        {"E=" + bb + ",exFAT,removable", kNoRecorderCard},
        {"E=" + bb + ",NTFS,removable", kNoRecorderCard},
        {"E=" + bb + ",fat32,removable", kNoRecorderCard}, // the name must be "FAT32" exactly
        {"C=" + bb + ",FAT32", kNoRecorderCard},           // C and earlier are never cards
        {"B=" + bb + ",FAT32", kNoRecorderCard},
        {"D=" + bb + ",FAT32", kCardWithBlackbox},
        {"E=" + (dir_ / "gone").string() + ",FAT32", kNoRecorderCard}, // not readable
    };
    for (const Case& c : cases) {
        auto drives = table(c.plan);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(recorder_card_kind(drives[0]), c.kind) << c.plan;
    }
}

// D is exFAT, E lacks the files, and F qualifies, so F is picked even though G would rank as a
// blackbox card: the table order decides, not the kind. The second call shows that out is emptied
// when no card is found.
TEST_F(RecorderDrive, FirstQualifyingDriveWins) {
    std::string other = card("other", {"readme.txt"}, false);
    std::string files = card("files", {"startup.txt", "setup.ini", "log.txt"}, false);
    std::string bb = card("bb", {}, true);
    std::string ex = card("ex", {}, true);
    std::vector<plat::Drive> out;
    auto drives = table("D=" + ex + ",exFAT;E=" + other + ",FAT32;F=" + files + ",FAT32;G=" + bb + ",FAT32");
    EXPECT_EQ(find_recorder_drive_in(drives, out), kCardWithRecorderFiles);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].letter, 'F');
    EXPECT_EQ(out[0].root, fs::path(files));

    drives = table("E=" + other + ",FAT32");
    out.push_back(plat::Drive{});
    EXPECT_EQ(find_recorder_drive_in(drives, out), kNoRecorderCard);
    EXPECT_TRUE(out.empty());
}

// The listing holds a C drive ahead of E even though the plan names only E.
TEST_F(RecorderDrive, ThroughTheDriveTable) {
    std::string bb = card("bb", {}, true);
    ::setenv("TREVIK_DRIVES", ("E=" + bb + ",FAT32,removable").c_str(), 1);
    std::vector<plat::Drive> all;
    list_logical_drives(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].letter, 'C');
    EXPECT_EQ(all[1].text(), "E:");
    std::vector<plat::Drive> out;
    EXPECT_EQ(find_recorder_drive(out), kCardWithBlackbox);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].letter, 'E');
}

} // namespace
