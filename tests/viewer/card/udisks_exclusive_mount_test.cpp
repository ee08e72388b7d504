// The direct route's format (root, a block device the viewer may write) against a stand-in disk
// service whose mount claims the device exclusively, as the kernel's mount does: the format ends
// its own exclusive hold of the card before it asks for the mount, so the new card comes back
// mounted. The card is a FAT32 image attached as a loop device (root, as on CI).
#include "card_format.h"
#include "card_hold.h"
#include "child_process.h"
#include "fat_image_support.h"
#include "format_call.h"
#include "platform/fd/unique_fd.h"
#include "stand_in_service.h"
#include "udisks_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The card image attached as a loop device for a test, detached when it goes. Loop devices are
// shared with the real disk service tests, one of which leaves a free device read-only for a moment
// while it holds their lock: the device is attached and used under that lock too.
class AttachedImage {
public:
    explicit AttachedImage(const fs::path& image)
        : lock_(::open("/tmp/trevik-real-udisks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX) != 0)
            return;
        std::vector<std::string> lines;
        if (card::run_program({card::find_program("losetup").string(), "--find", "--show", image.string()},
                              &lines, nullptr) == 0 &&
            !lines.empty() && lines.front().rfind("/dev/loop", 0) == 0)
            device_ = lines.front();
        // A loop device keeps a read-only flag an earlier user left on it.
        if (!device_.empty())
            card::run_program({card::find_program("blockdev").string(), "--setrw", device_.string()}, nullptr,
                              nullptr);
    }
    ~AttachedImage() {
        if (!device_.empty())
            card::run_program({card::find_program("losetup").string(), "-d", device_.string()}, nullptr,
                              nullptr);
    }
    AttachedImage(const AttachedImage&) = delete;
    AttachedImage& operator=(const AttachedImage&) = delete;
    const fs::path& device() const { return device_; }

private:
    plat::UniqueFd lock_; // first: let go last
    fs::path device_;
};

} // namespace

TEST(UDisksExclusiveMount, TheDirectRouteMountsTheCardAgainWhereTheMountClaimsTheDevice) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "udisks_exclusive_mount_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    ASSERT_EQ(::geteuid(), 0u) << "a block device of this user's own needs root (loop devices)";
    for (const char* tool :
         {"dbus-daemon", "mkfs.fat", "mcopy", "mdir", "mtype", "minfo", "losetup", "blockdev"})
        ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
    card_test::TempFolder folder;
    // The format's image goes to the user's cache folder: this one.
    ::setenv("XDG_CACHE_HOME", (folder.path / "cache").c_str(), 1);
    const fs::path image = folder.path / "card.img";
    const fs::path mount = folder.path / "media" / "card";
    std::ofstream(image, std::ios::binary).close();
    // Sparse; large enough for mtools, which refuses FAT32 of few clusters.
    fs::resize_file(image, 2200ull << 20);
    card::FormatRequest made;
    made.device = image;
    made.label = "TARSEL";
    ASSERT_TRUE(card_test::format_call(card::FatToolFormatter(), made, nullptr, nullptr));
    write_file(folder.path / "content" / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=1020304\r\n");
    ASSERT_EQ(card::run_program({card::find_program("mcopy").string(), "-s", "-i", image.string(),
                                 (folder.path / "content" / "setup").string(), "::/"},
                                nullptr, nullptr),
              0);
    const card_test::ImageFiles before = card_test::image_files(image);
    ASSERT_EQ(before.size(), 1u);

    AttachedImage card(image);
    ASSERT_FALSE(card.device().empty()) << "losetup could not attach " << image;
    card_test::StandInService service(folder.path, image, mount, {"--exclusive-mount"},
                                      QString::fromStdString(card.device()));
    ASSERT_TRUE(service.ok);
    auto client = std::make_shared<card::UDisksClient>(service.address);
    // Mounted, the card is the service's: a hold is refused.
    EXPECT_TRUE(card::hold_card(card.device()).in_use);
    card::FatToolFormatter formatter(client, folder.path / "work");
    card::FormatRequest request;
    request.device = card.device();
    request.label = "TARSEL";
    request.mounted = true;
    request.was_mounted = true;
    const card::FormatResult result = formatter.Format(request, nullptr);
    EXPECT_TRUE(result.ok()) << result.reason();
    EXPECT_TRUE(result.formatted);
    EXPECT_FALSE(result.mount_failed) << result.mount_error;
    EXPECT_EQ(result.mounted_at, mount);
    EXPECT_TRUE(fs::is_directory(mount));
    std::string error;
    EXPECT_TRUE(client->Unmount(card.device(), &error)) << error;
    const std::string info =
        card_test::tool_output({card::find_program("minfo").string(), "-i", image.string(), "::"});
    EXPECT_NE(info.find("disk type=\"FAT32"), std::string::npos) << info;
    EXPECT_NE(info.find("cluster size: 64"), std::string::npos) << info;
    EXPECT_TRUE(card_test::image_files(image).empty());
    std::cout << "| direct-route format, the service's mount claiming the device | setup/setup.ini | "
              << (result.ok() ? "mounted again at " + result.mounted_at.string() : result.reason()) << " |\n";
    ::unsetenv("XDG_CACHE_HOME");
}
