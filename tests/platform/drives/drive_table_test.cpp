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

class DriveTableEnv : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plat_drives_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "card");
        fs::create_directories(dir_ / "other");
    }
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
    EXPECT_EQ(table.refresh(), 1u << ('E' - 'A'));
    EXPECT_EQ(table.refresh(), 0u);
}

TEST_F(DriveTableEnv, RealTableStartsWithHome) {
    ::unsetenv("TREVIK_DRIVES");
    std::vector<Drive> drives = DriveTable().drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].letter, 'C');
    for (std::size_t i = 1; i < drives.size(); ++i) {
        EXPECT_GE(drives[i].letter, 'D');
        EXPECT_FALSE(drives[i].file_system.empty());
    }
}

TEST_F(DriveTableEnv, RootEntryAttributesOnATestDrive) {
    std::ofstream(dir_ / "card" / "startup.txt") << "x";
    std::ofstream(dir_ / "card" / "Setup.INI") << "x";
    fs::create_directories(dir_ / "card" / "blackbox");
    Drive d;
    d.letter = 'E';
    d.root = dir_ / "card";
    d.file_system = "FAT32";
    d.test_drive = true;
    EXPECT_EQ(root_entry_attributes(d, "startup.txt"), kAttrArchive);
    EXPECT_EQ(root_entry_attributes(d, "setup.ini"), kAttrArchive); // found without regard to case
    EXPECT_EQ(root_entry_attributes(d, "BlackBox"), kAttrDirectory);
    EXPECT_EQ(root_entry_attributes(d, "log.txt"), std::nullopt);
    d.attribute_overrides = {{"STARTUP.TXT", 0x21}};
    EXPECT_EQ(root_entry_attributes(d, "startup.txt"), 0x21u);
    EXPECT_EQ(find_entry_nocase(d.root, "SETUP.ini"), dir_ / "card" / "Setup.INI");
    EXPECT_EQ(find_entry_nocase(dir_ / "missing", "x"), std::nullopt);
}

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
