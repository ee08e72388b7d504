// Laying out an installed viewer for a test: a folder every user may enter, the build installed
// into it with `cmake --install`, and the user the viewer runs as (the tests' ordinary user when the
// test runs as root, who writes everything, else the test's own user) with folders of its own, the
// command prefix that runs a program as that user, the environment of a headless start, and a
// fixture base that holds the folder, the user (and, where a case needs one, the other test user),
// starts the installed viewer and finds the update checker it started.
#pragma once

#include "tests/support/as_ordinary_user.h"
#include "tests/support/core_application.h"
#include "tests/support/poll_wait.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// The other test user (trevik-test-b, made when missing), who plants files for the user to find;
// nullopt with the reason in problem when it cannot be made.
inline std::optional<ViewerUser> other_test_user(std::string& problem) {
    const passwd* other = as_user_detail::test_user("trevik-test-b", problem);
    if (other == nullptr)
        return std::nullopt;
    return ViewerUser{"trevik-test-b", other->pw_uid, other->pw_gid};
}

// The whole of a file (a log the viewer appends to); empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for what the installed viewer does, at most ms: true once done() holds.
inline bool wait_for(const std::function<bool()>& done, int ms = 90000) {
    return poll_until(done, ms, 50);
}

// The last line of text that starts with prefix; empty when none does.
inline std::string last_line(const std::string& text, const std::string& prefix) {
    std::size_t at = text.rfind("\n" + prefix);
    if (at == std::string::npos) {
        if (text.rfind(prefix, 0) != 0)
            return {};
        at = 0;
    } else {
        ++at;
    }
    return text.substr(at, text.find('\n', at) - at);
}

// What the viewer's error stream says of its map: with cannot_be_shown, a line "The map cannot be
// shown: ..." that holds it; without, nothing of the map at all.
inline testing::AssertionResult map_words_as_expected(const std::string& errors,
                                                      const char* cannot_be_shown) {
    if (cannot_be_shown == nullptr) {
        if (errors.find("The map") == std::string::npos)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the map is spoken of: " << errors;
    }
    const std::size_t said = errors.find("The map cannot be shown: ");
    if (said == std::string::npos)
        return testing::AssertionFailure() << "no \"The map cannot be shown: \": " << errors;
    if (errors.substr(said, errors.find('\n', said) - said).find(cannot_be_shown) == std::string::npos)
        return testing::AssertionFailure() << "not \"" << cannot_be_shown << "\": " << errors;
    return testing::AssertionSuccess();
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
        if (viewer_.state() != QProcess::NotRunning) {
            viewer_.kill();
            viewer_.waitForFinished(10000);
        }
        stop_update_checker(SIGKILL);
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // A folder of the user's own.
    std::filesystem::path user_folder(const std::filesystem::path& path, unsigned mode) {
        EXPECT_TRUE(make_user_folder(path, user_, mode)) << path;
        return path;
    }

    // other_ made the other test user (a fatal failure when it cannot be made).
    void take_other_user() {
        std::string problem;
        const std::optional<ViewerUser> other = other_test_user(problem);
        ASSERT_TRUE(other) << "cannot make the user trevik-test-b: " << problem;
        other_ = *other;
    }

    // Starts program/trevik in viewer_ as the user, headless, with nothing of this test's
    // environment: HOME is home, the test log is log, extra added to the environment, and with
    // instance_dir its single-instance channel in run. wrap, when given, puts a command around it.
    void start_installed_viewer(const std::filesystem::path& program, const std::filesystem::path& home,
                                const std::filesystem::path& run, const std::filesystem::path& log,
                                const std::vector<std::pair<std::string, std::string>>& extra = {},
                                bool instance_dir = true,
                                const std::function<QStringList(QStringList)>& wrap = {}) {
        QProcessEnvironment env;
        auto vars = installed_viewer_environment(home, run, log);
        vars.insert(vars.end(), extra.begin(), extra.end());
        if (instance_dir)
            vars.emplace_back("TREVIK_INSTANCE_DIR", run.string());
        for (const auto& [name, value] : vars)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        viewer_.setProcessEnvironment(env);
        viewer_.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList command;
        for (const std::string& part : as_user_prefix(user_))
            command << QString::fromStdString(part);
        command << QString::fromStdString((program / "trevik").string());
        if (wrap)
            command = wrap(command);
        viewer_.start(command.takeFirst(), command);
        ASSERT_TRUE(viewer_.waitForStarted(30000));
    }

    // Waits for the update window the viewer's update command opened, as log shows it, and keeps
    // its program's pid (ended with the case); the log's text then, in text.
    void await_update_window(const std::filesystem::path& log, std::string& text) {
        ASSERT_TRUE(wait_for([&] {
            return read_text(log).find("update window shown: ") != std::string::npos;
        })) << read_text(log);
        text = read_text(log);
        const std::size_t at = text.find("update checker pid: ");
        ASSERT_NE(at, std::string::npos) << text;
        updater_pid_ = static_cast<pid_t>(std::stol(text.substr(at + 20)));
    }

    // Ends the update checker found by await_update_window, if any.
    void stop_update_checker(int signal = SIGTERM) {
        if (updater_pid_ > 0)
            ::kill(updater_pid_, signal);
        updater_pid_ = 0;
    }

    std::filesystem::path base_;
    ViewerUser user_;
    ViewerUser other_; // set by take_other_user()
    QProcess viewer_;
    pid_t updater_pid_ = 0;

private:
    std::string pattern_;
};

} // namespace trevik_test
