// What a real-daemon run that was killed leaves for the next one: its folder, the polkit rule that
// grants the ordinary test user every action of the disk service, its FAT mount helper, and a loop
// device it made read-only (blockdev --setro) and never made writable again. The next run's start
// removes the folder and the rule (polkit refuses that user again) and puts its own helper in place
// of the old one (none where the kernel has vfat), which goes when the run ends, and the device it
// attaches is writable. The killed run's leavings are made while the fixture's lock is held, so
// that no other run attaching a loop device meanwhile gets the read-only one.

#include "child_process.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The program's output (lines joined), and its exit code in rc.
std::string output_of(const std::vector<std::string>& argv, int* rc) {
    std::vector<std::string> lines;
    *rc = card::run_program(argv, &lines, nullptr);
    std::string text;
    for (const std::string& l : lines)
        text += (text.empty() ? "" : "\n") + l;
    return text;
}

std::string read_only_flag(const std::string& device) {
    int rc = -1;
    return output_of({card::find_program("blockdev").string(), "--getro", device}, &rc);
}

TEST(RealUDisksCleanup, TheNextRunRemovesAKilledRunsGrantAndFindsItsLoopDeviceWritable) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "real_udisks_cleanup_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    ASSERT_EQ(::geteuid(), 0u) << "loop devices and polkit's rules need root";
    std::string problem;
    ASSERT_NE(trevik_test::as_user_detail::ordinary_user(problem), nullptr) << problem;

    std::string why;
    std::unique_ptr<card_test::FixtureLock> lock = card_test::FixtureLock::take(&why);
    ASSERT_TRUE(lock) << why;
    // What the killed run left: its folder with a card image, the grant, a mount helper of its own,
    // and the image's loop device made read-only and detached without being made writable again.
    std::string pattern = "/tmp/trevik-real-udisks-killed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path left = pattern;
    const fs::path stale_image = left / "card.img";
    std::ofstream(stale_image).close();
    fs::resize_file(stale_image, 16 << 20);
    std::ofstream(card_test::kGrantRulePath)
        << "polkit.addRule(function(action, subject) {\n"
           "    if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0 && subject.user == \""
        << trevik_test::kOrdinaryUser << "\")\n        return polkit.Result.YES;\n});\n";
    const std::string losetup = card::find_program("losetup").string();
    int rc = -1;
    const std::string stale_device = output_of({losetup, "--find", "--show", stale_image.string()}, &rc);
    ASSERT_EQ(rc, 0) << stale_device;
    output_of({card::find_program("blockdev").string(), "--setro", stale_device}, &rc);
    ASSERT_EQ(rc, 0);
    output_of({losetup, "-d", stale_device}, &rc);
    ASSERT_EQ(rc, 0);
    // The flag outlives the attachment.
    ASSERT_EQ(read_only_flag(stale_device), "1");
    const std::string stale_helper = card_test::fat_mount_helper_script(left / "fusefat");
    std::ofstream(card_test::kFatMountHelperPath) << stale_helper;

    bool skip = false;
    auto service = card_test::RealUDisks::start(&why, &skip, std::move(lock));
    ASSERT_TRUE(service) << why;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(card_test::kGrantRulePath));
    const bool vfat = output_of({"/bin/grep", "-qw", "vfat", "/proc/filesystems"}, &rc).empty() && rc == 0;
    if (vfat) {
        EXPECT_FALSE(fs::exists(card_test::kFatMountHelperPath));
    } else {
        std::ifstream helper(card_test::kFatMountHelperPath);
        const std::string now((std::istreambuf_iterator<char>(helper)), std::istreambuf_iterator<char>());
        EXPECT_EQ(now, card_test::fat_mount_helper_script(card::find_program("fusefat")));
    }
    EXPECT_TRUE(card_test::wait_for_polkit_answer(trevik_test::kOrdinaryUser, false, &why)) << why;

    // The next card gets the device the killed run left read-only (the first free one), writable.
    const fs::path image = service->folder() / "card.img";
    std::ofstream(image).close();
    fs::resize_file(image, 64 << 20);
    output_of({card::find_program("mkfs.fat").string(), "-F", "32", image.string()}, &rc);
    ASSERT_EQ(rc, 0);
    const auto card = service->attach(image, &why);
    ASSERT_TRUE(card) << why << service->logs();
    EXPECT_EQ(card->path().string(), stale_device);
    EXPECT_EQ(read_only_flag(card->path().string()), "0");
    // A byte of the boot sector written back as it was: the write goes through.
    const int fd = ::open(card->path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << card->path();
    char byte = 0;
    EXPECT_EQ(::pread(fd, &byte, 1, 3), 1);
    EXPECT_EQ(::pwrite(fd, &byte, 1, 3), 1) << std::strerror(errno);
    EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_TRUE(service->has_filesystem(card->path()));

    // A grant a test writes is polkit's answer once polkitd has read it, and gone once removed.
    std::ofstream(card_test::kGrantRulePath)
        << "polkit.addRule(function(action, subject) {\n"
           "    if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0 && subject.user == \""
        << trevik_test::kOrdinaryUser << "\")\n        return polkit.Result.YES;\n});\n";
    EXPECT_TRUE(card_test::wait_for_polkit_answer(trevik_test::kOrdinaryUser, true, &why)) << why;
    fs::remove(card_test::kGrantRulePath);
    EXPECT_TRUE(card_test::wait_for_polkit_answer(trevik_test::kOrdinaryUser, false, &why)) << why;

    // The run's end takes its helper away.
    service.reset();
    EXPECT_FALSE(fs::exists(card_test::kFatMountHelperPath));
}

} // namespace
