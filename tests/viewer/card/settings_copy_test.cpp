#include "format_job.h"

#include <gtest/gtest.h>

#include <csignal>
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
// (not whatever an earlier call left behind).
TEST_F(SettingsCopy, ACopyCutShortIsRefusedWithItsReasonAndLeavesNothing) {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        const bool kept = card::keep_settings_copy(folder_, 'E', settings_bytes(), &why).has_value();
        const bool named = why.find("File too large") != std::string::npos;
        ::_exit(!kept && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_empty(folder_));
}

} // namespace
