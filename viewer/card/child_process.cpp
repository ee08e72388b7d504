/*
 * Starts one program through posix_spawn, with input from /dev/null and output and errors merged
 * into one pipe, and gathers that output line by line together with the exit code. start must
 * succeed before poll, read_lines or wait report anything. read_lines closes the pipe once the
 * output ends; wait drains the pipe before it reaps; kill, also run by the destructor, kills and
 * reaps a child not yet reaped. find_program looks a bare name up along PATH and then in fixed
 * system folders.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace card {

namespace {

bool is_executable(const std::filesystem::path& p) {
    // access grants X_OK on a searchable directory as well, so directories are ruled out apart.
    return !p.empty() && ::access(p.c_str(), X_OK) == 0 && !std::filesystem::is_directory(p);
}

int decode_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::filesystem::path find_program(const std::string& name) {
    // A name containing a slash is taken as a path, not searched for.
    if (name.find('/') != std::string::npos)
        return is_executable(name) ? std::filesystem::path(name) : std::filesystem::path();
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        // The <= test lets the final field be seen, and end > start drops empty fields: "/a::/b:"
        // yields only /a and /b.
        while (start <= all.size()) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos)
                end = all.size();
            if (end > start)
                folders.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    // Appended after PATH, so system tools are still found when PATH leaves these folders out.
    for (const char* extra : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        folders.emplace_back(extra);
    for (const std::string& folder : folders) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (is_executable(candidate))
            return candidate;
    }
    return {};
}

ChildProcess::~ChildProcess() {
    kill();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                         std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    if (pid_ > 0)
        return fail("a program is already running");
    if (argv.empty() || !is_executable(argv[0]))
        return fail("program not found: " + (argv.empty() ? std::string() : argv[0]));

    int fds[2];
    // Close-on-exec keeps the read end out of the child; dup2 clears that flag on descriptors 1
    // and 2 in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error number instead of setting errno.
        return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // State left from an earlier run is cleared so that poll and wait describe this child.
    pid_ = pid;
    out_fd_.reset(fds[0]);
    pending_.clear();
    exit_code_.reset();
    return true;
}

std::optional<int> ChildProcess::poll() {
    // Once an exit code is recorded it is returned as is, and the child is not waited for again.
    if (exit_code_ || pid_ <= 0)
        return exit_code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
        exit_code_ = decode_status(status);
    else if (r < 0)
        exit_code_ = -1;
    return exit_code_;
}

std::vector<std::string> ChildProcess::read_lines(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    if (!out_fd_) {
        // The output has ended; keep the caller's polling pace.
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));
        return lines;
    }
    pollfd p{out_fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    bool ended = false;
    if (ready > 0) {
        char buffer[4096];
        const ssize_t n = ::read(out_fd_.get(), buffer, sizeof buffer);
        if (n > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            ended = true;
    }
    std::size_t start = 0;
    // Only complete lines are taken: "a\r\nb" yields "a", and "b" waits in pending_ for its
    // newline.
    for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
        std::string line = pending_.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    pending_.erase(0, start);
    if (ended) {
        // When the output ends, an unterminated last line is delivered as it is.
        if (!pending_.empty())
            lines.push_back(std::move(pending_));
        pending_.clear();
        out_fd_.reset();
    }
    return lines;
}

int ChildProcess::wait(std::vector<std::string>* lines) {
    if (pid_ <= 0)
        return -1;
    // The pipe is drained before reaping, so a child blocked on a full pipe cannot leave this
    // waiting forever.
    while (out_fd_) {
        std::vector<std::string> got = read_lines(std::chrono::milliseconds(200));
        if (lines)
            lines->insert(lines->end(), got.begin(), got.end());
    }
    if (!exit_code_) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        // A failed waitpid gives -1.
        exit_code_ = r == pid_ ? decode_status(status) : -1;
    }
    return *exit_code_;
}

void ChildProcess::kill() {
    // poll reaps a child that has already ended, so a finished child is never signalled.
    if (pid_ > 0 && !poll()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // After SIGKILL this records 137.
        exit_code_ = decode_status(status);
    }
}

// -1 with error set when the program cannot be started; otherwise its exit code, with its output
// lines appended to lines.
int run_program(const std::vector<std::string>& argv, std::vector<std::string>* lines, std::string* error) {
    ChildProcess child;
    if (!child.start(argv, {}, error))
        return -1;
    return child.wait(lines);
}

} // namespace card
