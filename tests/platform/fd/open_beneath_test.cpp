// Files opened below a folder on its own file system only: a link or another mount anywhere on the
// way is refused and named, both with openat2 and one step at a time (kernels without it).
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each case builds root/a/b/f plus an outside/f, alters one step on the way, and opens "a/b/f"
// below root, both with openat2 and step by step. entry must name the path up to the refused step.
TEST(OpenBeneath, ALinkOrAMountOnTheWayIsRefusedAndNamed) {
    const fs::path base = fs::temp_directory_path() / ("plat_beneath_" + std::to_string(::getpid()));
    const struct {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& outside)> make;
        bool needs_mount;
        int error; // 0: opened
        const char* entry;
    } cases[] = {
        {"a plain file two folders down", [](const fs::path&, const fs::path&) {}, false, 0, ""},
        {"the first folder a link",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove_all(root / "a");
             fs::create_directory_symlink(outside, root / "a");
         },
         false, ELOOP, "a"},
        {"the second folder a link within",
         [](const fs::path& root, const fs::path&) {
             // b becomes a link to its sibling c, so it stays inside root, but it is a link all
             // the same and is refused with ELOOP.
             fs::rename(root / "a" / "b", root / "a" / "c");
             fs::create_directory_symlink("c", root / "a" / "b");
         },
         false, ELOOP, "a/b"},
        {"the file a link",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove(root / "a" / "b" / "f");
             fs::create_symlink(outside / "f", root / "a" / "b" / "f");
         },
         false, ELOOP, "a/b/f"},
        {"the file missing",
         [](const fs::path& root, const fs::path&) { fs::remove(root / "a" / "b" / "f"); }, false, ENOENT,
         "a/b/f"},
        {"a folder bound over the second folder", [](const fs::path&, const fs::path&) {}, true, EXDEV,
         "a/b"},
    };
    for (const bool with_openat2 : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_openat2 ? ", openat2" : ", step by step"));
            // Only the bind-mount case needs root; the other cases run for any user.
            if (c.needs_mount && ::geteuid() != 0)
                continue; // a bind mount needs root; the build machine runs as root
            // The tree is rebuilt for every case, so one case's links or removals never carry into
            // the next.
            fs::remove_all(base);
            const fs::path root = base / "root";
            const fs::path outside = base / "outside";
            fs::create_directories(root / "a" / "b");
            fs::create_directories(outside);
            std::ofstream(root / "a" / "b" / "f") << "inside";
            std::ofstream(outside / "f") << "outside";
            c.make(root, outside);
            bool bound = false;
            if (c.needs_mount) {
                // Binding outside over a/b puts another mount on the way, which is refused with
                // EXDEV.
                bound = ::mount(outside.c_str(), (root / "a" / "b").c_str(), nullptr, MS_BIND, nullptr) == 0;
                ASSERT_TRUE(bound) << std::strerror(errno);
            }
            const plat::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::string entry;
            errno = 0;
            const plat::UniqueFd fd(
                plat::open_beneath(folder.get(), "a/b/f", O_RDONLY, with_openat2, &entry));
            // errno is saved before umount2, which could overwrite it.
            const int error = errno;
            if (bound)
                ::umount2((root / "a" / "b").c_str(), MNT_DETACH);
            if (c.error == 0) {
                EXPECT_TRUE(fd) << std::strerror(error);
                continue;
            }
            EXPECT_FALSE(fd);
            EXPECT_EQ(error, c.error) << std::strerror(error);
            EXPECT_EQ(entry, c.entry);
        }
    }
    // Paths that would climb out or name the folder itself are no paths below it.
    fs::create_directories(base);
    const plat::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Climbing with "..", absolute, empty, "." and doubled or trailing separators all return -1
    // with EINVAL.
    for (const char* path : {"../x", "a/../../x", "/etc/passwd", "", ".", "a//b", "a/"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(plat::open_beneath(folder.get(), path, O_RDONLY), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    fs::remove_all(base);
}

} // namespace
