// Laying out an installed viewer for a test: a folder every user may enter, the build installed
// into it with `cmake --install`, and the user the viewer runs as (the tests' ordinary user when the
// test runs as root, who writes everything, else the test's own user) with folders of its own, the
// command prefix that runs a program as that user, the environment of a headless start, and a
// fixture base that holds the folder and the user.
#pragma once

#include "tests/support/as_ordinary_user.h"
#include "tests/support/core_application.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trevik_test {

// The user the installed viewer runs as; name is empty for the test's own user.
struct ViewerUser {
    std::string name;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
};

// The ordinary user under root (made when missing), else the test's own; nullopt with the reason in
// problem when the ordinary user cannot be made.
inline std::optional<ViewerUser> viewer_user(std::string& problem) {
    if (::geteuid() != 0)
        return ViewerUser{};
    const passwd* user = as_user_detail::ordinary_user(problem);
    if (user == nullptr)
        return std::nullopt;
    return ViewerUser{kOrdinaryUser, user->pw_uid, user->pw_gid};
}

// A new folder below the temporary folder, named from pattern ("...-XXXXXX"), that every user may
// enter; empty when it cannot be made.
inline std::filesystem::path open_temp_folder(const std::string& pattern) {
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    if (::mkdtemp(path.data()) == nullptr)
        return {};
    ::chmod(path.c_str(), 0755);
    return path;
}

// `cmake --install` of build into prefix, under umask when one is given (else the test's own); the
// exit status and what it printed.
inline int install_build(const std::string& cmake, const std::filesystem::path& build,
                         const std::filesystem::path& prefix, std::string& output,
                         const char* umask = nullptr) {
    if (umask == nullptr)
        return as_user_detail::run({cmake, "--install", build.string(), "--prefix", prefix.string()}, output);
    return as_user_detail::run(
        {"/bin/sh", "-c", std::string("umask ") + umask + " && exec \"$0\" --install \"$1\" --prefix \"$2\"",
         cmake, build.string(), prefix.string()},
        output);
}

// path made (with any missing folder above it), the user's own, with mode; true when it is.
inline bool make_user_folder(const std::filesystem::path& path, const ViewerUser& user, unsigned mode) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && ::chown(path.c_str(), user.uid, user.gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// What runs a command as user: setpriv with the user's ids under root, nothing else.
inline std::vector<std::string> as_user_prefix(const ViewerUser& user) {
    if (::geteuid() != 0)
        return {};
    return {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
            "--clear-groups", "--"};
}

// The whole environment of a headless viewer started with nothing of the test's own: its folders
// all derive from home, runtime is the session's runtime folder and log its test log.
inline std::vector<std::pair<std::string, std::string>>
installed_viewer_environment(const std::filesystem::path& home, const std::filesystem::path& runtime,
                             const std::filesystem::path& log) {
    std::vector<std::pair<std::string, std::string>> vars = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                             {"LANG", "C.UTF-8"},
                                                             {"TZ", "UTC"},
                                                             {"HOME", home.string()},
                                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                                             {"TREVIK_TEST_LOG", log.string()}};
    for (const auto& [name, value] : kHeadlessViewerEnvironment)
        vars.emplace_back(name, value);
    return vars;
}

// The base of a fixture that runs an installed viewer: base_ a new folder every user may enter,
// named from the pattern given ("...-XXXXXX") and removed with all it holds after the case, and
// user_ the user the viewer runs as.
class InstalledViewerTest : public testing::Test {
protected:
    explicit InstalledViewerTest(std::string pattern) : pattern_(std::move(pattern)) {}

    static void SetUpTestSuite() { ensure_core_application("trevik_installed_viewer_test"); }

    void SetUp() override {
        base_ = open_temp_folder(pattern_);
        ASSERT_FALSE(base_.empty()) << "cannot make a folder " << pattern_ << ": " << std::strerror(errno);
        std::string problem;
        const std::optional<ViewerUser> user = viewer_user(problem);
        ASSERT_TRUE(user) << "cannot make the user " << kOrdinaryUser << ": " << problem;
        user_ = *user;
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // A folder of the user's own.
    std::filesystem::path user_folder(const std::filesystem::path& path, unsigned mode) {
        EXPECT_TRUE(make_user_folder(path, user_, mode)) << path;
        return path;
    }

    std::filesystem::path base_;
    ViewerUser user_;

private:
    std::string pattern_;
};

} // namespace trevik_test
