// Laying out an installed viewer for a test: a folder every user may enter, the build installed
// into it with `cmake --install`, and the user the viewer runs as (the tests' ordinary user when the
// test runs as root, who writes everything, else the test's own user) with folders of its own, the
// command prefix that runs a program as that user, and the environment of a headless start.
#pragma once

#include "tests/support/as_ordinary_user.h"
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

// A fixture's start: base made as open_temp_folder makes it, and the user the viewer runs as. Call
// through ASSERT_NO_FATAL_FAILURE: a failure stops the case.
inline void make_base_and_user(const std::string& pattern, std::filesystem::path& base, ViewerUser& user) {
    base = open_temp_folder(pattern);
    ASSERT_FALSE(base.empty()) << "cannot make a folder " << pattern << ": " << std::strerror(errno);
    std::string problem;
    const std::optional<ViewerUser> found = viewer_user(problem);
    ASSERT_TRUE(found) << "cannot make the user " << kOrdinaryUser << ": " << problem;
    user = *found;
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

} // namespace trevik_test
