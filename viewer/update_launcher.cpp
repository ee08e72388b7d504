#include "viewer/update_launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool fail(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return false;
}

} // namespace

plat::UniqueFd open_program(const plat::HeldFolder& folder, std::string_view name, std::string* why) {
    return folder.open_file(name, kMaxProgramBytes, why);
}

bool start_program(const plat::UniqueFd& program, const std::string& name, const std::string& argument,
                   std::string* why) {
    if (!program)
        return fail(why, name + ": no file is open");
    // Everything the children use is prepared before fork: after it only exec, write and _exit run.
    char* const argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    char empty[] = "";
    // The grandchild's exec closes its end of the pipe; a failed exec writes its errno there first.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(why, name + ": " + std::strerror(errno));
    plat::UniqueFd reading(report[0]);
    plat::UniqueFd writing(report[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return fail(why, name + ": " + std::strerror(errno));
    if (child == 0) {
        // The intermediate child ends at once; the program's process is then nobody's child to
        // wait for, so it never lingers as a zombie of the viewer.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The descriptor closes on exec, which suits a program; a script, whose interpreter
            // would read it after the exec, is not run.
            ::execveat(program.get(), empty, argv, environ, AT_EMPTY_PATH);
            const int e = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int e = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
            ::_exit(1);
        }
        ::_exit(0);
    }
    writing.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(reading.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error))
        return fail(why, name + ": " + std::strerror(error));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(why, name + ": the process could not be made");
    return true;
}

bool ProcessUpdateLauncher::Start(const plat::HeldFolder& folder, const std::string& name,
                                  const std::string& argument, std::string* why) {
    const plat::UniqueFd program = open_program(folder, name, why);
    return program && start_program(program, name, argument, why);
}

std::string update_checker_arguments(std::uint32_t version_ms, std::uint32_t version_ls,
                                     const std::vector<plat::Drive>& found) {
    char text[64];
    std::snprintf(text, sizeof text, "v=%u%u%u%u\n", version_ms >> 16, version_ms & 0xFFFF, version_ls >> 16,
                  version_ls & 0xFFFF);
    std::string arguments = text;
    if (!found.empty()) {
        arguments += "dr=";
        for (const plat::Drive& d : found)
            arguments += d.letter;
        arguments += '\n';
    }
    return arguments;
}
