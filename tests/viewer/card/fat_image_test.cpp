// The new file system made on an image and written onto a card: FAT32 with 32 KB clusters and the
// label, nothing of the old file system left, a full format blanking the data, and a write that
// stops half-way leaving a card nothing takes for a sound volume.
#include "card_format.h"
#include "child_process.h"
#include "fat_image.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "volume_io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCardBytes = 2200ull * 1024 * 1024;

class FatImageTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fat-image-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        card_ = folder_ / "card.img";
        std::ofstream(card_, std::ios::binary).close();
        fs::resize_file(card_, kCardBytes);
        // An old card: another layout (4 KB clusters) with a recording on it.
        ASSERT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-s", "8", "-n",
                                     "OLD", card_.string()},
                                    nullptr, nullptr),
                  0);
        const fs::path file = folder_ / "REC.AVI";
        std::ofstream(file, std::ios::binary) << std::string(200000, 'R');
        ASSERT_EQ(card::run_program(
                      {card::find_program("mcopy").string(), "-i", card_.string(), file.string(), "::/"},
                      nullptr, nullptr),
                  0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    std::optional<card::FatImage> Make(const std::string& label, std::uint32_t hidden_sectors = 0) {
        const std::optional<card::FatLabel> planned = card::plan_fat_label(label, nullptr);
        EXPECT_TRUE(planned);
        std::string error;
        std::optional<card::FatImage> image = card::make_fat_image(
            folder_, kCardBytes, *planned, card::kFormatClusterBytes, hidden_sectors, &error);
        EXPECT_TRUE(image) << error;
        return image;
    }

    // Whether the card still holds a byte of the old recording.
    bool OldDataThere() const {
        std::ifstream in(card_, std::ios::binary);
        std::string block(1 << 20, '\0');
        const std::string marker(4096, 'R');
        while (in.read(block.data(), block.size()) || in.gcount() > 0) {
            if (std::string_view(block.data(), static_cast<std::size_t>(in.gcount())).find(marker) !=
                std::string_view::npos)
                return true;
        }
        return false;
    }

    fs::path folder_, card_;
};

TEST_F(FatImageTest, QuickAndFullFormatLeaveOnlyTheNewFileSystem) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "quick");
        std::optional<card::FatImage> image = Make("caf\u00e9");
        ASSERT_TRUE(image);
        const int device = ::open(card_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(device, 0);
        std::vector<int> progress;
        bool touched = false;
        std::string error;
        EXPECT_TRUE(card::write_fat_image(
            *image, device, full, [&](int p) { progress.push_back(p); }, &touched, &error))
            << error;
        EXPECT_TRUE(touched);
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        const std::optional<std::string> label = card::read_fat_label(device, nullptr);
        ::close(device);
        ASSERT_TRUE(label);
        EXPECT_EQ(card::decode_code_page(*label, 850), "caf\u00e9");
        const std::string info =
            card_test::tool_output({card::find_program("minfo").string(), "-i", card_.string(), "::"});
        EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
        EXPECT_NE(info.find("disk type=\"FAT32"), std::string::npos) << info;
        EXPECT_TRUE(card_test::image_files(card_).empty());
        // Apart from its label, which dosfstools 4.2 takes for invalid, the volume is sound.
        std::vector<std::string> lines;
        card::run_program({card::find_program("fsck.fat").string(), "-n", card_.string()}, &lines, nullptr);
        for (const std::string& l : lines)
            EXPECT_TRUE(l.find("FAT") == std::string::npos || l.find("differ") == std::string::npos) << l;
        // A quick format leaves the old bytes in clusters nobody points at; a full one blanks them.
        EXPECT_EQ(OldDataThere(), !full);
        if (!full) { // the next case starts from the same old card
            TearDown();
            SetUp();
        }
    }
}

// The card's device takes the blank boot sector and then stops taking writes (here: a file size
// limit): the card is left without a boot sector, which no system takes for a sound FAT volume.
TEST_F(FatImageTest, AWriteThatStopsHalfWayLeavesNoBootSector) {
    std::optional<card::FatImage> image = Make("TARSEL");
    ASSERT_TRUE(image);
    const int device = ::open(card_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool touched = false;
    std::string error;
    const bool written = card::write_fat_image(*image, device, false, nullptr, &touched, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    EXPECT_TRUE(touched);
    EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
    unsigned char boot[512];
    ASSERT_TRUE(card::read_at(device, 0, boot, sizeof boot));
    ::close(device);
    EXPECT_EQ(boot[510], 0);
    EXPECT_EQ(boot[511], 0);
    EXPECT_NE(card::run_program({"/sbin/blkid", "-p", card_.string()}, nullptr, nullptr), 0);
}

// The image has no name once mkfs.fat is done (a format that is killed leaves nothing behind), and
// what an earlier killed format left is removed by the next one.
TEST_F(FatImageTest, TheImageLeavesNoFileBehind) {
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder_))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = names();
    std::ofstream(folder_ / "card-Ab12Cd.img", std::ios::binary) << "left by a format that was killed";
    std::ofstream(folder_ / "notes.img", std::ios::binary) << "not ours";
    {
        std::optional<card::FatImage> image = Make("TARSEL");
        ASSERT_TRUE(image);
        std::vector<std::string> expected = before;
        expected.push_back("notes.img");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(::lseek(image->fd(), 0, SEEK_END), static_cast<off_t>(kCardBytes));
    }
    fs::remove(folder_ / "notes.img");
    EXPECT_EQ(names(), before);
    // A card smaller than the image made for it is not written.
    std::optional<card::FatImage> image = Make("TARSEL");
    ASSERT_TRUE(image);
    fs::resize_file(card_, kCardBytes / 2);
    const int device = ::open(card_.c_str(), O_RDWR | O_CLOEXEC);
    bool touched = false;
    std::string error;
    EXPECT_FALSE(card::write_fat_image(*image, device, false, nullptr, &touched, &error));
    ::close(device);
    EXPECT_FALSE(touched);
}

// While mkfs.fat makes the file system, the image has no name in its folder: a viewer killed then
// leaves nothing behind. mkfs.fat is reached through a stand-in on PATH that lists the folder and
// then runs the real tool.
TEST_F(FatImageTest, TheImageHasNoNameWhileMkfsRuns) {
    const fs::path bin = folder_ / "bin";
    const fs::path work = folder_ / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    const fs::path listing = folder_ / "listing.txt";
    std::ofstream(bin / "mkfs.fat") << "#!/bin/sh\nls -A '" << work.string() << "' > '" << listing.string()
                                    << "'\nfor last; do :; done\necho \"$last\" >> '" << listing.string()
                                    << "'\nexec '" << card::find_program("mkfs.fat").string() << "' \"$@\"\n";
    fs::permissions(bin / "mkfs.fat", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const std::optional<card::FatLabel> planned = card::plan_fat_label("TARSEL", nullptr);
    std::string error;
    std::optional<card::FatImage> image =
        card::make_fat_image(work, kCardBytes, *planned, card::kFormatClusterBytes, 0, &error);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(image) << error;
    std::ifstream in(listing);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Nothing in the folder; the tool was given the file through this process's descriptor.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(image->fd()));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(card::fat32_metadata_end(image->fd(), kCardBytes, &error)) << error;
}

// A file system made for a partition carries the partition's start, as mkfs.fat on the partition
// itself would write it.
TEST_F(FatImageTest, HiddenSectorsAreThePartitionsStart) {
    for (const std::uint32_t start : {0u, 2048u, 8192u}) {
        std::optional<card::FatImage> image = Make("TARSEL", start);
        ASSERT_TRUE(image);
        unsigned char boot[512];
        ASSERT_TRUE(card::read_at(image->fd(), 0, boot, sizeof boot));
        EXPECT_EQ(card::le32(&boot[28]), start);
    }
    // A file is no partition; neither is a missing device.
    EXPECT_EQ(card::partition_start_sectors(card_), 0u);
    EXPECT_EQ(card::partition_start_sectors(folder_ / "missing"), 0u);
}

} // namespace
