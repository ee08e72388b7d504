// ChildProcess: a program started from an argument list, never through a shell, with its standard
// output and error read back as lines. The card tools (format, label, check) run this way.
#pragma once

#include "platform/fd/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace card {

// The path of a system tool: PATH first, then the administrator folders that a desktop user's
// PATH often lacks (mkfs.fat and fsck.fat live in /usr/sbin). Empty when not found.
std::filesystem::path find_program(const std::string& name);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the rest as its arguments, standard input from /dev/null and
    // output and error into one pipe. False with a message when it cannot start.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
               std::string* error);

    // The exit code once the program has ended (128 + signal when killed), nullopt while it runs.
    std::optional<int> poll();

    // Complete output lines that arrive within the timeout (the unfinished rest when the output
    // has ended). Empty when nothing came.
    std::vector<std::string> read_lines(std::chrono::milliseconds timeout);

    // Waits for the end, reading all output, and returns the exit code (-1 when never started).
    int wait(std::vector<std::string>* lines = nullptr);

    void kill();
    bool running() const { return pid_ > 0 && !exit_code_; }

private:
    pid_t pid_ = -1;
    plat::UniqueFd out_fd_;
    std::string pending_;
    std::optional<int> exit_code_;
};

// Runs a program to its end and returns its exit code (-1 with a message when it cannot start).
int run_program(const std::vector<std::string>& argv, std::vector<std::string>* lines, std::string* error);

} // namespace card
