#include "platform/ini/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Counts every change of the process's file-creation mask made from this program: the mask is
// shared by all threads, so a writer that changed it even briefly would give files that other
// threads create meanwhile the wrong permissions.
static std::atomic<int> g_umask_calls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
    ++g_umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

class AtomicFileWrite : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plat_atomic_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(AtomicFileWrite, ReplacesContentsAndKeepsPermissions) {
    fs::path f = dir_ / "map.html";
    ASSERT_TRUE(plat::write_file_atomically(f, "old contents, longer"));
    ::chmod(f.c_str(), 0640);
    ASSERT_TRUE(plat::write_file_atomically(f, "new"));
    EXPECT_EQ(*plat::read_whole_file(f), "new");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"map.html"}); // no temporary left behind
}

TEST_F(AtomicFileWrite, NewFilesAreNeverWritableByOthersWhateverTheUmask) {
    // A user whose umask leaves the group write (002, or none at all) still gets files only they
    // can change: a folder holding them stays the user's own.
    for (const mode_t mask : {mode_t{002}, mode_t{0}}) {
        const mode_t old = static_cast<mode_t>(::syscall(SYS_umask, mask));
        const fs::path a = dir_ / ("a" + std::to_string(mask) + ".ini");
        const fs::path b = dir_ / ("b" + std::to_string(mask) + ".ini");
        const bool written = plat::write_file_atomically(a, "a") && plat::create_file_exclusively(b, "b");
        ::syscall(SYS_umask, old);
        ASSERT_TRUE(written);
        for (const fs::path& p : {a, b}) {
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << p << " under umask " << mask;
        }
    }
}

TEST_F(AtomicFileWrite, NewFilesTakeTheUmaskWithoutChangingIt) {
    const mode_t old = static_cast<mode_t>(::syscall(SYS_umask, 027));
    g_umask_calls = 0;
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "a.ini", "a"));
    ASSERT_TRUE(plat::create_file_exclusively(dir_ / "b.ini", "b"));
    ::chmod((dir_ / "a.ini").c_str(), 0604);
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "a.ini", "again"));
    const int calls = g_umask_calls;
    ::syscall(SYS_umask, old);
    EXPECT_EQ(calls, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "b.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // 0644 less the mask 027
    ASSERT_EQ(::stat((dir_ / "a.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u); // an existing file keeps its own
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.ini", "b.ini"}));
}

TEST_F(AtomicFileWrite, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
    EXPECT_FALSE(plat::write_file_atomically(dir_ / "missing" / "x", "data"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileWrite, ExclusiveCreationNeverReplaces) {
    fs::path f = dir_ / "Tarsel Bendro_config.ini";
    ASSERT_TRUE(plat::create_file_exclusively(f, " "));
    EXPECT_EQ(*plat::read_whole_file(f), " ");
    EXPECT_FALSE(plat::create_file_exclusively(f, "other"));
    EXPECT_EQ(*plat::read_whole_file(f), " ");
    EXPECT_EQ(entries(), std::vector<std::string>{"Tarsel Bendro_config.ini"});
}

TEST_F(AtomicFileWrite, ReadOfMissingFileIsEmptyOptional) {
    EXPECT_FALSE(plat::read_whole_file(dir_ / "nothing").has_value());
    EXPECT_FALSE(plat::read_whole_file(dir_).has_value());
}

} // namespace
