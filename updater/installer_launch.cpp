#include "updater/installer_launch.h"

#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Kernels from 6.3 on want to be told that a memory file may be executed; older ones do not know
// the flag (and refuse it), and run any memory file.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

int make_memory_file(const std::string& name) {
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL)
        fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

// Every byte of source from its start into target; false past max_bytes or on a failed read.
bool copy_bytes(int source, int target, long long max_bytes) {
    long long total = 0;
    return plat::read_from_start(source, [&](const char* data, std::size_t size) {
        total += static_cast<long long>(size);
        return total <= max_bytes && plat::write_all(target, {data, size});
    });
}

} // namespace

int open_installer(const std::filesystem::path& installer, long long max_bytes) {
    // Opened without waiting: a FIFO put in the file's place would otherwise hold the open until
    // someone writes to it. Only a plain file goes on.
    plat::UniqueFd file(::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    plat::UniqueFd copy(make_memory_file(installer.filename().string()));
    if (copy.get() < 0 || !copy_bytes(file.get(), copy.get(), max_bytes))
        return -1;
    // From here on the copy is what it is: no write, no growing, no shrinking, no unsealing.
    if (::fcntl(copy.get(), F_ADD_SEALS, kSeals) != 0 ||
        (::fcntl(copy.get(), F_GET_SEALS) & kSeals) != kSeals)
        return -1;
    return copy.release();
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
