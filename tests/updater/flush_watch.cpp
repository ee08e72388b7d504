#include "flush_watch.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace {

struct Watch {
    std::mutex lock;
    std::string under;
    std::function<void(Flushed)> act;
    std::optional<Flushed> fails;
};

Watch& watch() {
    static Watch w;
    return w;
}

// Whether the flush of fd fails (its errno), after act was told of it.
int notice(int fd) {
    std::function<void(Flushed)> act;
    std::string under;
    std::optional<Flushed> fails;
    {
        std::lock_guard<std::mutex> hold(watch().lock);
        act = watch().act;
        under = watch().under;
        fails = watch().fails;
    }
    if (!act)
        return 0;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return 0;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path != under && !path.starts_with(under + "/"))
        return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    const Flushed what = S_ISDIR(st.st_mode) ? Flushed::Folder : Flushed::File;
    // Called outside the lock: the act may wait for another thread that flushes too.
    act(what);
    return what == fails ? EIO : 0;
}

// The flush itself, unless the watch fails it.
int flush(int fd, long call) {
    if (const int error = notice(fd); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(call, fd));
}

} // namespace

FlushWatch::FlushWatch(std::filesystem::path under, std::function<void(Flushed)> act,
                       std::optional<Flushed> fails) {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().under = std::filesystem::weakly_canonical(under).string();
    watch().act = std::move(act);
    watch().fails = fails;
}

FlushWatch::~FlushWatch() {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().act = nullptr;
    watch().under.clear();
    watch().fails.reset();
}

// These replace the C library's for the whole test program.
extern "C" int fsync(int fd) {
    return flush(fd, SYS_fsync);
}

extern "C" int fdatasync(int fd) {
    return flush(fd, SYS_fdatasync);
}
