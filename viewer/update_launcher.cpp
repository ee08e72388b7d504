#include "viewer/update_launcher.h"

#include "viewer/program_folder.h"

#include <cerrno>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

bool ProcessUpdateLauncher::Start(const std::filesystem::path& program, const std::string& argument) {
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    // Everything the children use is prepared before fork: after it only exec and _exit run.
    const std::string path = program.string();
    const std::string name = program.filename().string();
    char* const argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The intermediate child ends at once; the program's process is then nobody's child to
        // wait for, so it never lingers as a zombie of the viewer.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(path.c_str(), argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

std::filesystem::path update_checker_path() {
    // Programs are run from where the viewer itself was installed, never from the per-user folder
    // that stands in for a program folder the user cannot write.
    return get_module_directory() / TREVIK_UPDATER_NAME;
}
