/*
 * Runs a program as a child process under a deadline and collects what it printed. The constructor
 * builds argv and the environment, then forks. The child takes a process group of its own, sends
 * stdout and stderr to files in the capture folder, reads stdin from /dev/null, moves into the
 * working folder and calls execve. finish polls every 5 ms until the child exits or the deadline
 * passes. reap then kills the whole group and waits for the child, and the two files are read. If
 * finish is never called, the destructor reaps instead.
 */
#include "program_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tool_test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Inherited entries whose names the place mentions are dropped, and only names with a value are
// added back. A name mapped to nullopt, such as DISPLAY in the tests, is therefore removed.
std::vector<std::string> environment_for(const RunPlace& place) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!place.environment.contains(name)) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : place.environment) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

} // namespace

RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& args,
                               const RunPlace& place)
    : m_place(place), m_deadline(std::chrono::steady_clock::now() + place.time_allowed) {
    const fs::path out_path = place.capture_folder / "stdout.txt";
    const fs::path err_path = place.capture_folder / "stderr.txt";
    // argv_text and env_text own the strings that the char* arrays point into. Both are built
    // before fork, so the child passes them to execve as they are.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment_for(place);
    std::vector<char*> env;
    for (auto& e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (m_pid == 0) {
        // A process group of its own, so that helpers it starts are ended with it; no core file
        // from a program that aborts.
        ::setpgid(0, 0);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Exit 126 means the output files, stdin or the working folder could not be set up; 127
        // means execve failed. The tests see both as ordinary exit codes.
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(place.working_folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
}

RunningProgram::~RunningProgram() {
    if (!m_reaped) {
        reap();
    }
}

bool RunningProgram::running() const {
    // Looked at without reaping it, so that its process group cannot be reused before the helpers
    // it may have left are ended.
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so reap can still collect it. If waitid fails, for
    // example once the child is reaped, this returns false.
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    // info starts zeroed, and si_pid stays 0 while the child is still running.
    return info.si_pid != m_pid;
}

void RunningProgram::send(int signal) const {
    ::kill(m_pid, signal);
}

// The negative pid sends SIGKILL to the whole process group, including any helpers. The wait is
// retried on EINTR, and m_reaped keeps the destructor from reaping twice.
int RunningProgram::reap() {
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return status;
}

ProgramRun RunningProgram::finish() {
    ProgramRun run;
    while (running()) {
        // The deadline counts from construction, so time spent before finish is called uses up the
        // allowance.
        if (std::chrono::steady_clock::now() >= m_deadline) {
            run.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = reap();
    // After a timeout the status shows SIGKILL, but exit_code stays -1 and signal stays 0;
    // timed_out alone reports it.
    if (!run.timed_out && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (!run.timed_out && WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = read_text(m_place.capture_folder / "stdout.txt");
    run.err = read_text(m_place.capture_folder / "stderr.txt");
    return run;
}

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& args, const RunPlace& place) {
    return RunningProgram(program, args, place).finish();
}

// A text without a newline is returned whole, since find gives npos.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace tool_test
