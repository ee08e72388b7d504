#include "flush_watch.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

struct Watch {
    std::mutex lock;
    std::string under;
    std::function<void(Flushed)> act;
};

Watch& watch() {
    static Watch w;
    return w;
}

void notice(int fd) {
    std::function<void(Flushed)> act;
    std::string under;
    {
        std::lock_guard<std::mutex> hold(watch().lock);
        act = watch().act;
        under = watch().under;
    }
    if (!act)
        return;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path != under && !path.starts_with(under + "/"))
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    // Called outside the lock: the act may wait for another thread that flushes too.
    act(S_ISDIR(st.st_mode) ? Flushed::Folder : Flushed::File);
}

} // namespace

FlushWatch::FlushWatch(std::filesystem::path under, std::function<void(Flushed)> act) {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().under = std::filesystem::weakly_canonical(under).string();
    watch().act = std::move(act);
}

FlushWatch::~FlushWatch() {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().act = nullptr;
    watch().under.clear();
}

// These replace the C library's for the whole test program.
extern "C" int fsync(int fd) {
    notice(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    notice(fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
