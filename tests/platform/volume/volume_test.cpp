// The card flush that stands in for dismounting a volume.
#include "platform/volume/volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test works in a temporary folder named by process id that holds one file, and TearDown
// clears the drive variable so no test sees drives set by another.
class Volume : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("plat_volume_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "time.txt") << "written before the flush";
    }
    void TearDown() override {
        ::unsetenv("TREVIK_DRIVES");
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(Volume, FlushOfAFolderSucceeds) {
    EXPECT_GE(plat::flush_volume(folder_), 0);
}

// -1 answers both a path that does not exist and a path that is a file rather than a folder.
TEST_F(Volume, MissingFolderOrFileIsRefused) {
    EXPECT_EQ(plat::flush_volume(folder_ / "missing"), -1);
    EXPECT_EQ(plat::flush_volume(folder_ / "time.txt"), -1);
}

TEST_F(Volume, DriveLetterGoesThroughTheTable) {
    plat::Drive e;
    e.letter = 'E';
    e.root = folder_;
    e.file_system = "FAT32";
    const std::vector<plat::Drive> drives{e};
    // The letter is matched without regard to case, so 'E' and 'e' both find the entry, while 'F',
    // not in the table, answers -1.
    EXPECT_GE(plat::dismount_volume_in(drives, 'E'), 0);
    EXPECT_GE(plat::dismount_volume_in(drives, 'e'), 0);
    EXPECT_EQ(plat::dismount_volume_in(drives, 'F'), -1);
}

TEST_F(Volume, ProcessTableDriveIsFlushedAndTheCardStaysInPlace) {
    ::setenv("TREVIK_DRIVES", ("E=" + folder_.string() + ",FAT32,removable").c_str(), 1);
    EXPECT_GE(plat::dismount_volume('E'), 0);
    EXPECT_EQ(plat::dismount_volume('G'), -1);
    // A flush, never an unmount: the files are still there.
    EXPECT_TRUE(fs::exists(folder_ / "time.txt"));
}

} // namespace
