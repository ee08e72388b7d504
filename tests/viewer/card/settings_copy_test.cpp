#include "format_job.h"
#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SettingsCopy : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("settings_copy_test_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

std::string settings_bytes() {
    std::string bytes = "[SETUP]\r\nRESOLUTION=1\r\n";
    while (bytes.size() < 20000)
        bytes += "; recorder comment line kept as it is\r\n";
    return bytes;
}

TEST_F(SettingsCopy, KeepsTheBytesInAPrivateFile) {
    std::string why;
    const std::optional<fs::path> copy = card::keep_settings_copy(folder_, 'E', settings_bytes(), &why);
    ASSERT_TRUE(copy) << why;
    std::ifstream in(*copy, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), settings_bytes());
    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A copy the disk takes only in part is no copy: it is removed, and the reason is the write's own
// (not whatever an earlier call left behind): a file size limit lets the first write through in part
// and refuses the next one. Within the limit the same bytes are kept whole.
TEST_F(SettingsCopy, ACopyCutShortIsRefusedWithItsReasonAndLeavesNothing) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    plat::UniqueFd from_child(ends[0]), to_parent(ends[1]);
    // Files may grow to 4 KB only: in a child of its own, so that this process keeps its limits.
    const pid_t child = ::fork();
    if (child == 0) {
        from_child.reset();
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        const bool kept = card::keep_settings_copy(folder_, 'E', settings_bytes(), &why).has_value();
        const bool told = plat::write_all(to_parent.get(), why);
        ::_exit(!kept && told ? 0 : 1);
    }
    to_parent.reset();
    std::string why;
    char block[512];
    for (ssize_t n; (n = ::read(from_child.get(), block, sizeof block)) > 0;)
        why.append(block, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << why;
    EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why; // "File too large"
    // No part of a copy is left.
    EXPECT_TRUE(fs::is_empty(folder_));
    const std::optional<fs::path> whole = card::keep_settings_copy(folder_, 'E', settings_bytes(), &why);
    ASSERT_TRUE(whole) << why;
    std::ifstream in(*whole, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), settings_bytes());
}

} // namespace
