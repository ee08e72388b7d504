// Cases about files a user may not read or write mean nothing as root, who reads and writes every
// file, and the CI machine runs the tests as root. There such a case runs again as an ordinary
// user: one made here with useradd, entered through runuser. The test program and the libraries it
// loaded from the build are copied into a folder that user can reach (the build may lie under a
// folder only root may enter), and run there with a filter that names the running test alone.
//
//     TEST(Suite, Case) {
//         if (trevik_test::rerun_as_ordinary_user_when_root())
//             return;
//         ... the case itself, as an ordinary user ...
//     }
#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trevik_test {

inline constexpr const char* kOrdinaryUser = "trevik-test";

namespace as_user_detail {

// Runs argv (no shell), returns its exit status (-1 when it did not run) and its output.
inline int run(const std::vector<std::string>& argv, std::string& output,
               const std::filesystem::path& folder = {}, const std::vector<std::string>& env = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A local user for tests, made when missing. Test programs run side by side may both make it:
// useradd then fails for one of them (the user exists, or /etc/passwd is locked a moment), so the
// answer is the user being there afterwards.
inline const passwd* test_user(const char* name, std::string& problem) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const passwd* user = ::getpwnam(name))
            return user;
        std::string output;
        run({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
             "/usr/sbin/nologin", name},
            output);
        problem = output;
        if (const passwd* user = ::getpwnam(name))
            return user;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// The ordinary user the cases run again as.
inline const passwd* ordinary_user(std::string& problem) {
    return test_user(kOrdinaryUser, problem);
}

// The shared libraries this process loaded from outside the system's folders (the build's own).
inline std::set<std::filesystem::path> build_libraries() {
    std::set<std::filesystem::path> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::filesystem::path path = line.substr(slash);
        const std::string name = path.filename().string();
        if (name.find(".so") == std::string::npos)
            continue;
        bool system = false;
        for (const char* prefix : {"/usr/", "/lib/", "/lib64/", "/lib32/", "/etc/"})
            system = system || path.string().rfind(prefix, 0) == 0;
        if (!system)
            found.insert(path);
    }
    return found;
}

} // namespace as_user_detail

// Root: runs the current test again as the ordinary user, records a failure when it fails, is
// skipped or cannot be run, and answers true (the caller returns). Anyone else: false, and the
// caller goes on with the case. env: further "NAME=value" settings for that run (what root laid
// out for it, say).
inline bool rerun_as_ordinary_user_when_root(const std::vector<std::string>& env = {}) {
    namespace fs = std::filesystem;
    using namespace as_user_detail;
    if (::geteuid() != 0)
        return false;
    if (std::getenv("TREVIK_TEST_AS_ORDINARY_USER") != nullptr) {
        ADD_FAILURE() << "still root after runuser -u " << kOrdinaryUser;
        return true;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();

    std::string problem;
    const passwd* user = ordinary_user(problem);
    if (user == nullptr) {
        ADD_FAILURE() << "cannot make the user " << kOrdinaryUser << ": " << problem;
        return true;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;

    std::string pattern = (fs::path("/tmp") / "trevik-as-user-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return true;
    }
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    ::chmod(folder.c_str(), 0755);
    std::error_code ec;
    const fs::path program = folder / fs::read_symlink("/proc/self/exe", ec).filename();
    fs::copy_file("/proc/self/exe", program, ec);
    for (const fs::path& library : build_libraries())
        if (!ec)
            fs::copy_file(library, folder / library.filename(), fs::copy_options::overwrite_existing, ec);
    // The user's own temporary folder inside the run's folder.
    const fs::path temp = folder / "tmp";
    if (!ec)
        fs::create_directory(temp, ec);
    if (ec || ::chown(temp.c_str(), uid, gid) != 0 || ::chmod(temp.c_str(), 0700) != 0) {
        ADD_FAILURE() << "cannot lay out " << folder << ": " << ec.message();
        return true;
    }
    ::chmod(program.c_str(), 0755);

    std::string output;
    std::vector<std::string> run_env = {"LD_LIBRARY_PATH=" + folder.string(), "TMPDIR=" + temp.string(),
                                        "TREVIK_TEST_AS_ORDINARY_USER=1"};
    run_env.insert(run_env.end(), env.begin(), env.end());
    const int status = run({"runuser", "-u", kOrdinaryUser, "--", program.string(), "--gtest_filter=" + test,
                            "--gtest_color=no"},
                           output, folder, run_env);
    const bool passed = status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos &&
                        output.find("[  SKIPPED ]") == std::string::npos;
    EXPECT_TRUE(passed) << test << " as " << kOrdinaryUser << " (exit " << status << "):\n" << output;
    return true;
}

} // namespace trevik_test
