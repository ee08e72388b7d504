#include "updater/installer_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

int open_installer(const std::filesystem::path& installer) {
    int fd = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool start_installer(int fd, const std::filesystem::path& installer) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0700) != 0)
        return false;
    // Everything the new processes need is made before fork: after it only plain system calls.
    const std::string folder = installer.parent_path().string();
    std::string name = installer.filename().string();
    char* const argv[] = {name.data(), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // A session of its own, and a grandchild, so the installer outlives the update checker.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // A script's interpreter reads the script through /dev/fd/N: the descriptor stays open
        // across the start (it was checked and is what runs).
        ::fcntl(fd, F_SETFD, 0);
        int err = 0;
        if (::chdir(folder.c_str()) == 0) {
            ::fexecve(fd, argv, environ);
        }
        err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The pipe closes unread when the start succeeded.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool start_installer(const std::filesystem::path& installer) {
    int fd = open_installer(installer);
    if (fd < 0)
        return false;
    bool started = start_installer(fd, installer);
    ::close(fd);
    return started;
}
