// Tests that need another user: root makes local users for them (useradd, once per machine) and
// runs one test of the same program again as such a user (runuser), so that permission cases are
// checked as an ordinary user sees them, on a CI machine that runs everything as root.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_users {

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The variable that marks the run started by rerun_as (its value: the user's name).
inline constexpr const char* kInnerRunVariable = "TREVIK_TEST_RUN_AS";

inline std::optional<User> find_user(const std::string& name) {
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        return std::nullopt;
    return User{name, pw->pw_uid, pw->pw_gid};
}

// A local user for tests, made when missing (root only): no home folder, no login shell. Several
// test programs may ask at once; a lock file keeps useradd to one at a time.
inline std::optional<User> make_user(const std::string& name) {
    if (auto user = find_user(name))
        return user;
    if (::geteuid() != 0)
        return std::nullopt;
    int lock = ::open("/tmp/trevik-test-useradd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    if (!find_user(name)) {
        const std::string command =
            "/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin '" + name +
            "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "useradd " << name << " failed";
    }
    if (lock >= 0)
        ::close(lock);
    return find_user(name);
}

// True in the run that rerun_as started.
inline bool inner_run() {
    return std::getenv(kInnerRunVariable) != nullptr;
}

// Runs the named test of this program again as the user, with the extra environment given
// ("NAME=value"). The program is copied to a folder every user may read first: the build folder
// may lie where the user cannot go. Returns the exit status (0: the test passed); the output goes
// to *output.
inline int rerun_as(const User& user, const std::string& test_name, const std::vector<std::string>& env,
                    std::string* output) {
    std::string pattern = (std::filesystem::temp_directory_path() / "trevik-rerun-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return -1;
    const std::filesystem::path folder = pattern;
    ::chmod(folder.c_str(), 0755);
    const std::filesystem::path program = folder / "test-program";
    std::error_code ec;
    std::filesystem::copy_file("/proc/self/exe", program, ec);
    ::chmod(program.c_str(), 0755);
    std::string command = "cd / && /usr/sbin/runuser -u '" + user.name + "' -- /usr/bin/env '" +
                          std::string(kInnerRunVariable) + "=" + user.name + "'";
    for (const std::string& e : env)
        command += " '" + e + "'";
    command += " '" + program.string() + "' '--gtest_filter=" + test_name + "' 2>&1";
    int status = -1;
    if (!ec) {
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
                if (output)
                    output->append(buf, n);
            status = ::pclose(pipe);
        }
    }
    std::filesystem::remove_all(folder, ec);
    if (status < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The name of the running test, as --gtest_filter takes it.
inline std::string current_test_name() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace test_users
