// Test helper: runs a program as a user would from a shell, in a folder and an environment of the
// test's choosing, and keeps what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tool_test {

struct ProgramRun {
    int exit_code = -1;     // -1 when it did not exit by itself
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timed_out = false; // killed (with its process group) after the time allowed
    std::string out;
    std::string err;
};

struct RunPlace {
    std::filesystem::path working_folder;
    // Variables set (or, with no value, removed) on top of the test's own environment.
    std::map<std::string, std::optional<std::string>> environment;
    // Where stdout and stderr are kept while it runs: a folder outside whatever the test watches.
    std::filesystem::path capture_folder;
    std::chrono::milliseconds time_allowed{20000};
};

// A program started with args (argv[0] is the program's path) in the place given. The program and
// whatever it started are ended when the object goes.
class RunningProgram {
public:
    // Throws std::runtime_error when it cannot be started at all.
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const RunPlace& place);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool running() const;
    // Sends a signal to the program itself, as a user's kill or Ctrl-C would.
    void send(int signal) const;
    // Waits for its end until the time allowed (counted from the start) is over, then ends it and
    // anything it left behind; what it printed.
    ProgramRun finish();

private:
    int reap();

    RunPlace m_place;
    std::chrono::steady_clock::time_point m_deadline;
    int m_pid = -1;
    bool m_reaped = false;
};

// Runs program with args to its end (see RunningProgram).
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunPlace& place);

// The first line of a text, without its line end.
std::string first_line(const std::string& text);

} // namespace tool_test
